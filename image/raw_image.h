// raw_image: one 256 x 256 grayscale picture, and its file form.
//
// Pixel layout: one unsigned byte per pixel, gray level 0 (black) to 255
// (white), row after row from row 0, each row from column 0. The pixel of row y
// and column x (both from 0) is element y * picture_side + x. The file form is
// the same 65,536 bytes in the same order, with no header and no padding.
//
// Usage:
//   raw_image picture;
//   if (const int error = read_raw_image("in.256", picture)) { ... strerror(error) ... }
//   if (same_file("in.256", "out.256")) { ... refuse: writing would replace the input ... }
//   if (const int error = write_raw_image("out.256", picture)) { ... }
//
// Both calls open, use and close their file within the call, and return 0 on
// success or the errno value that says why the file could not be read or
// written. A file shorter than a picture is not an error: its bytes fill the
// leading pixels and every other pixel is 0. Bytes past the first 65,536 are
// ignored.
//
// write_raw_image replaces a regular file whole or not at all: the picture goes
// to a temporary file beside it ("<name>.tmp-" and a unique tail), then renamed
// over it. A symbolic link is followed and its target replaced; the old file's
// permission bits are kept. A name that leads to a device or a FIFO is written
// straight through. After a failure no temporary file is left; only a process
// killed while writing can leave one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int picture_side = 256;
constexpr std::size_t picture_size = std::size_t{picture_side} * picture_side;

using raw_image = std::array<std::uint8_t, picture_size>;
static_assert(sizeof(raw_image) == 65536, "a picture is exactly its 65,536 pixel bytes");

[[nodiscard]] int read_raw_image(const char *name, raw_image &image);
[[nodiscard]] int write_raw_image(const char *name, const raw_image &image);

// True when both names exist and lead to one file, through a hard or a
// symbolic link; false otherwise, also when either cannot be looked at.
[[nodiscard]] bool same_file(const char *first, const char *second);
