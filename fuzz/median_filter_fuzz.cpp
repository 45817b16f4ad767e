// Differential fuzzing of the filter: the fuzzer's bytes become a picture
// (zero-filled past their end, as a short file is read), and median_filter
// must agree with the per-pixel reference everywhere inside, leave the
// target's frame as it was and not touch the source.
#include "filter/median_filter.h"
#include "reference_median.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static raw_image source;
  static raw_image original;
  static raw_image target;
  const std::size_t used = std::min(size, picture_size);
  std::fill(std::copy_n(data, used, source.begin()), source.end(), std::uint8_t{0});
  original = source;
  // A frame unlike the source's, so that a write to it shows.
  for (std::size_t k = 0; k < picture_size; ++k) {
    target[k] = static_cast<std::uint8_t>(~source[k]);
  }

  median_filter(source, target);

  // Below the rows the input reaches, every window holds only zeros: the
  // oracle's answer there is known without asking it, which keeps runs fast.
  const auto rows_with_data = static_cast<int>((used + picture_side - 1) / picture_side);
  for (int y = 0; y < picture_side; ++y) {
    for (int x = 0; x < picture_side; ++x) {
      const auto k = static_cast<std::size_t>(y * picture_side + x);
      std::uint8_t expected = 0;
      if (on_frame(y, x)) {
        expected = static_cast<std::uint8_t>(~source[k]);
      } else if (y - 1 < rows_with_data) {
        expected = reference_median(source, y, x);
      }
      if (target[k] != expected || source[k] != original[k]) {
        std::fprintf(stderr, "pixel (%d, %d): got %d, expected %d; source %d, was %d\n", y, x,
                     target[k], expected, source[k], original[k]);
        std::abort();
      }
    }
  }
  return 0;
}
