#!/usr/bin/python3
"""Makes examples/vemdo-noise.256: a real photograph with salt-and-pepper noise.

The photograph is scikit-image's "camera" picture (CC0, by Lav Varshney),
512 x 512 gray, shrunk to 256 x 256 by averaging each 2 x 2 block. Then 10 %
of the pixels, drawn with a fixed seed, turn black or white at even odds.

Run with Debian's python3 (packages python3-skimage and python3-numpy):
    /usr/bin/python3 examples/make_example.py
"""
import pathlib

import numpy as np
from skimage import data

SIDE = 256
NOISE_FRACTION = 0.10
SEED = 256

photo = data.camera().astype(np.uint32)
assert photo.shape == (2 * SIDE, 2 * SIDE)
blocks = photo.reshape(SIDE, 2, SIDE, 2).sum(axis=(1, 3))
picture = ((blocks + 2) // 4).astype(np.uint8)

rng = np.random.default_rng(SEED)
hit = rng.random((SIDE, SIDE)) < NOISE_FRACTION
white = rng.random((SIDE, SIDE)) < 0.5
picture[hit & white] = 255
picture[hit & ~white] = 0

out = pathlib.Path(__file__).with_name("vemdo-noise.256")
out.write_bytes(picture.tobytes())
print(f"{out}: {picture.size} bytes, {hit.sum()} noisy pixels")
