// The 3 x 3 median over the picture's interior: gather the nine samples, sort
// them by exchanges, take the fifth.
//
// Written for the optimizer. half_width comes from std::sqrt, but the compiler
// folds that constant expression (GCC already in its front end), so after
// folding every loop over the window has a constant trip count; and the
// exchange has no other effect. So GCC inlines window_median, unrolls the
// window and the sort, turns each exchange into a min/max pair on bytes and
// vectorizes the column loop (-fopt-info-vec shows it). Columns go in runs of
// a fixed length so that loop has no scalar remainder, which cost time. Keep
// early exits and calls out of window_median, or the column loop falls back to
// one pixel at a time, many times slower; so does any optimization below -O3
// (CONTRIBUTING.md, "Build flags"). The tests hold this against a per-pixel
// median.
#include "filter/median_filter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

constexpr int window_samples = 9;
constexpr int median_rank = window_samples / 2;
// The interior is fixed: every window centred in it lies wholly inside the picture.
constexpr int interior_first = 1;
constexpr int interior_last = picture_side - 2;
// Columns filtered by one pass of the vectorized loop: two SSE2 vectors of pixels.
constexpr int column_run = 32;

static_assert(median_rank == 4, "the median of nine samples is the fifth smallest");
static_assert(interior_last == 254, "the frame is one pixel wide");
static_assert(column_run <= interior_last - interior_first + 1, "a run fits in a row");

// The median of the window centred on (y, x): gather the samples row by row,
// sort them by exchanges, take the middle one.
std::uint8_t window_median(const raw_image &source, int y, int x, int half_width) {
  std::int32_t window[window_samples];
  int n = 0;
#pragma GCC unroll window_samples
  for (int wy = y - half_width; wy <= y + half_width; ++wy) {
#pragma GCC unroll window_samples
    for (int wx = x - half_width; wx <= x + half_width; ++wx) {
      window[n] = source[static_cast<std::size_t>(wy * picture_side + wx)];
      ++n;
    }
  }
#pragma GCC unroll window_samples
  for (int a = 0; a < window_samples; ++a) {
#pragma GCC unroll window_samples
    for (int b = a + 1; b < window_samples; ++b) {
      if (window[a] > window[b]) {
        std::swap(window[a], window[b]);
      }
    }
  }
  return static_cast<std::uint8_t>(window[median_rank]);
}

} // namespace

void median_filter(const raw_image &source, raw_image &target) {
  assert(&source != &target);
  // Folded at compile time: sqrt(9.0) / 2.0 = 1.5, taken toward zero.
  const int half_width = static_cast<int>(std::sqrt(static_cast<double>(window_samples)) / 2.0);
  assert((2 * half_width + 1) * (2 * half_width + 1) == window_samples);

  for (int y = interior_first; y <= interior_last; ++y) {
    for (int first = interior_first; first <= interior_last; first += column_run) {
      // The last run of a row ends on the last interior column, so it overlaps
      // the run before it; the columns they share get the same median twice.
      const int start = std::min(first, interior_last - column_run + 1);
      for (int x = start; x < start + column_run; ++x) {
        target[static_cast<std::size_t>(y * picture_side + x)] =
            window_median(source, y, x, half_width);
      }
    }
  }
}
