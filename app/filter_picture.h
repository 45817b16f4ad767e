// filter_picture: vemdo-batch's filter for a picture of any size and depth,
// in bands on several threads when the picture is large enough to gain.
//
// Usage:
//   pixmap result;                          // reused from picture to picture
//   if (const int error = filter_picture(noisy, result, 2)) { ... ENOMEM ... }
#pragma once

#include "image/pixmap.h"

// Makes `result` the filtered `noisy`: the same width, height and maxval, the
// frame copied, every other pixel the median of its 3 x 3 neighbourhood. Up to
// `threads` threads share the work, this one among them; a thread that cannot
// be had leaves its band to this one. 0, or ENOMEM when `result` cannot be
// held; `noisy` must be a whole picture.
[[nodiscard]] int filter_picture(const pixmap &noisy, pixmap &result, int threads);
