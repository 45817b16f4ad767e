// Any layout, pixel by pixel: each window gathered through the border's
// extension of the picture, and its middle sample found by selection. The
// kernels take the layouts they are made for; this takes every other.
#include "filter/median_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Where sample `at` of a line of `size` lies once the line is extended past its
// ends by the border mode; `at` may be any distance outside.
std::size_t extended(std::ptrdiff_t at, std::size_t size, median_border border) {
  // The position is made signed so that a negative `at` can be compared and divided without
  // wrapping. A sample inside the line maps to itself.
  const auto n = static_cast<std::ptrdiff_t>(size);
  if (at >= 0 && at < n) {
    return static_cast<std::size_t>(at);
  }
  switch (border) {
  case median_border::copy:
  case median_border::nearest:
    // Both modes clamp to the nearer end. Under copy, plain_rows copies the frame pixels itself,
    // so the windows it gathers stay inside the picture.
    return at < 0 ? 0 : size - 1;
  case median_border::reflect: {
    // Reflection repeats the edge sample, with a period of 2n. For n = 4, at = -1 gives k = 7 and
    // so 0, and at = 4 gives 3.
    const std::ptrdiff_t period = 2 * n;
    std::ptrdiff_t k = at % period;
    // In C++, % keeps the sign of `at`, so a negative remainder is raised by one period.
    k = k < 0 ? k + period : k;
    return static_cast<std::size_t>(k < n ? k : period - 1 - k);
  }
  case median_border::mirror: {
    // Mirror does not repeat the edge, and its period is 2(n - 1). A line of one sample would make
    // that period zero, and the % would divide by zero.
    if (n == 1) {
      return 0;
    }
    const std::ptrdiff_t period = 2 * (n - 1);
    std::ptrdiff_t k = at % period;
    k = k < 0 ? k + period : k;
    // For n = 4 the period is 6: at = -1 gives k = 5 and so 1, and at = 4 gives 2.
    return static_cast<std::size_t>(k < n ? k : period - k);
  }
  }
  // This is reached only for a border value outside the enum's four.
  return 0;
}

// Swapped 16-bit samples are turned to native order before ranking, so the comparisons see their
// values, and are turned back on the way out, since the swap is its own inverse. 8-bit samples
// pass unchanged.
template <typename T> T stored(T sample, bool swapped) {
  if constexpr (sizeof(T) == 2) {
    return swapped ? static_cast<T>((sample >> 8) | (sample << 8)) : sample;
  } else {
    return sample;
  }
}

template <typename T>
int plain_rows(const T *noisy, T *result, const median_layout &layout, std::size_t first_row,
               std::size_t end_row) {
  // The halves round down, so a window 5 wide reaches 2 samples to either side.
  const std::size_t half_width = layout.window_width / 2;
  const std::size_t half_height = layout.window_height / 2;
  const std::size_t channels = layout.channels;
  std::vector<T> window;
  // One window buffer is reused for every sample. Its allocation is the only step that can fail,
  // and that failure returns ENOMEM before any result is written.
  try {
    window.resize(layout.window_width * layout.window_height);
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  // For a 3x3 window of 9 samples, middle is 4.
  const auto middle = static_cast<std::ptrdiff_t>(window.size() / 2);
  for (std::size_t y = first_row; y < end_row; ++y) {
    // Under copy, rows whose window would leave the picture keep their samples. For a height of 10
    // and a window height of 5, rows 0, 1, 8 and 9 are copied.
    const bool row_copied = layout.border == median_border::copy &&
                            (y < half_height || y + half_height >= layout.height);
    for (std::size_t x = 0; x < layout.width; ++x) {
      const bool copied = row_copied || (layout.border == median_border::copy &&
                                         (x < half_width || x + half_width >= layout.width));
      for (std::size_t c = 0; c < channels; ++c) {
        T &out = result[y * layout.result_stride + x * channels + c];
        if (copied) {
          // The sample is copied as stored, with no swap, because source and result share the same
          // byte order.
          out = noisy[y * layout.noisy_stride + x * channels + c];
          continue;
        }
        std::size_t n = 0;
        for (std::size_t wy = 0; wy < layout.window_height; ++wy) {
          const std::size_t row = extended(static_cast<std::ptrdiff_t>(y + wy) -
                                               static_cast<std::ptrdiff_t>(half_height),
                                           layout.height, layout.border);
          for (std::size_t wx = 0; wx < layout.window_width; ++wx) {
            const std::size_t column = extended(static_cast<std::ptrdiff_t>(x + wx) -
                                                    static_cast<std::ptrdiff_t>(half_width),
                                                layout.width, layout.border);
            window[n++] =
                stored(noisy[row * layout.noisy_stride + column * channels + c], layout.swapped);
          }
        }
        // This reorders the window in place, and only the middle position is settled.
        std::nth_element(window.begin(), window.begin() + middle, window.end());
        out = stored(window[static_cast<std::size_t>(middle)], layout.swapped);
      }
    }
  }
  return 0;
}

} // namespace

int median_rows_plain(const std::uint8_t *noisy, std::uint8_t *result, const median_layout &layout,
                      std::size_t first_row, std::size_t end_row) {
  return plain_rows(noisy, result, layout, first_row, end_row);
}

int median_rows_plain(const std::uint16_t *noisy, std::uint16_t *result,
                      const median_layout &layout, std::size_t first_row, std::size_t end_row) {
  return plain_rows(noisy, result, layout, first_row, end_row);
}
