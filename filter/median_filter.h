// median_filter: the median of each pixel's neighbourhood.
//
// For a raw_image (vemdo): every pixel in rows 1..254 and columns 1..254 of
// target receives the median of the nine source pixels of the 3 x 3
// neighbourhood centred on it. All samples come from source, so the result does
// not depend on visiting order. The frame of target (rows 0 and 255, columns 0
// and 255) is not written: the caller fills it beforehand, usually with a copy
// of source. source and target must be two distinct pictures.
//
// For a picture of any size, 8 or 16 bits a sample, any number of interleaved
// channels (vemdo-batch, the library): every sample of result in the rows asked
// for is written, each channel filtered on its own. A pixel's window is
// window_width columns by window_height rows, centred on it; samples rank as
// unsigned numbers. Near the edges the border mode decides (scipy.ndimage's
// names, where they have one):
//   copy     a pixel closer to the edge than half the window keeps its own
//            samples, so a picture smaller than the window comes out unchanged;
//   nearest  the picture goes on with its edge samples    a a a | a b c d
//   reflect  reflected about the edge, the edge repeated  c b a | a b c d
//   mirror   reflected about the edge sample              d c b | a b c d
// A window larger than the picture reflects as often as it takes.
//
// Usage:
//   median_layout layout;
//   layout.width = w; layout.height = h; layout.noisy_stride = layout.result_stride = w;
//   layout.window_width = layout.window_height = 5;
//   if (const int error = median_filter_rows(noisy, result, layout, 0, h)) { ... ENOMEM ... }
//
// Bands of rows of one picture may be filtered at the same time on several
// threads: each call reads whatever rows of noisy its windows need and writes
// only its own rows of result.
#pragma once

#include "image/raw_image.h"

#include <cstddef>
#include <cstdint>

void median_filter(const raw_image &source, raw_image &target);

enum class median_border { copy, nearest, reflect, mirror };

// A picture in memory and the filter asked of it. Strides count samples from
// one row's start to the next's, at least width * channels; noisy and result
// must not overlap.
struct median_layout {
  std::size_t width = 0;  // pixels a row, at least 1
  std::size_t height = 0; // rows, at least 1
  std::size_t channels = 1;
  std::size_t noisy_stride = 0;
  std::size_t result_stride = 0;
  std::size_t window_width = 3;  // odd
  std::size_t window_height = 3; // odd
  median_border border = median_border::copy;
  // 16-bit samples of both pictures stored in the other byte order than this
  // machine's (a big-endian file's raster on a little-endian machine, say).
  bool swapped = false;
};

// Whether the layout is one the filter takes, as above.
bool median_layout_fits(const median_layout &layout);

// Filters rows first_row to end_row - 1 of result (first_row <= end_row <=
// height) from noisy. 0, or ENOMEM when the few rows of working memory the
// window needs cannot be had; then those rows of result are undefined.
[[nodiscard]] int median_filter_rows(const std::uint8_t *noisy, std::uint8_t *result,
                                     const median_layout &layout, std::size_t first_row,
                                     std::size_t end_row);
[[nodiscard]] int median_filter_rows(const std::uint16_t *noisy, std::uint16_t *result,
                                     const median_layout &layout, std::size_t first_row,
                                     std::size_t end_row);

// The instruction set the any-size filter runs with here, chosen when it is first
// needed: "SSE2", "AVX2", "AVX-512", "NEON" or "scalar".
const char *median_filter_path();
