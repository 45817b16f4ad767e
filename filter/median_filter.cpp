// The 3 x 3 median over the picture's interior: gather the nine samples, sort
// them by exchanges, take the fifth.
//
// Written for the optimizer: every loop over the window has a trip count known
// at compile time and the exchange has no other effect, so GCC unrolls the
// window and the sort, turns each exchange into a min/max pair and vectorizes
// the column loop sixteen pixels at a time. Keep the body free of early exits
// and calls, or the column loop falls back to one pixel at a time (about 200x
// slower). The tests hold this against an independent per-pixel median.
#include "filter/median_filter.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

constexpr int window_samples = 9;
constexpr int median_rank = window_samples / 2;
// The interior is fixed: every window centred in it lies wholly inside the picture.
constexpr int interior_first = 1;
constexpr int interior_last = picture_side - 2;

static_assert(median_rank == 4, "the median of nine samples is the fifth smallest");
static_assert(interior_last == 254, "the frame is one pixel wide");

} // namespace

void median_filter(const raw_image &source, raw_image &target) {
  assert(&source != &target);
  // Folded at compile time: sqrt(9.0) / 2.0 = 1.5, taken toward zero.
  const int half_width = static_cast<int>(std::sqrt(static_cast<double>(window_samples)) / 2.0);
  assert((2 * half_width + 1) * (2 * half_width + 1) == window_samples);

  for (int y = interior_first; y <= interior_last; ++y) {
    for (int x = interior_first; x <= interior_last; ++x) {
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
      target[static_cast<std::size_t>(y * picture_side + x)] =
          static_cast<std::uint8_t>(window[median_rank]);
    }
  }
}
