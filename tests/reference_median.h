// An independent oracle for the median filter: each pixel on its own, with
// std::nth_element over unsigned samples. Slow and obvious on purpose.
#pragma once

#include "image/raw_image.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::uint8_t reference_median(const raw_image &source, int y, int x) {
  std::array<std::uint8_t, 9> samples{};
  std::size_t n = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      samples[n++] = source[static_cast<std::size_t>((y + dy) * picture_side + (x + dx))];
    }
  }
  std::nth_element(samples.begin(), samples.begin() + 4, samples.end());
  return samples[4];
}

// What the whole program should write for this input: frame copied, interior filtered.
inline raw_image reference_result(const raw_image &source) {
  raw_image result = source;
  for (int y = 1; y < picture_side - 1; ++y) {
    for (int x = 1; x < picture_side - 1; ++x) {
      result[static_cast<std::size_t>(y * picture_side + x)] = reference_median(source, y, x);
    }
  }
  return result;
}

// The same for a picture of any width and height, 8 or 16 bits a sample, rows one
// after another: the frame copied, every other pixel the median of its nine.
template <typename T>
std::vector<T> reference_result(const std::vector<T> &source, std::size_t width,
                                std::size_t height) {
  std::vector<T> result = source;
  for (std::size_t y = 1; y + 1 < height; ++y) {
    for (std::size_t x = 1; x + 1 < width; ++x) {
      std::array<T, 9> samples{};
      std::size_t n = 0;
      for (std::size_t wy = y - 1; wy <= y + 1; ++wy) {
        for (std::size_t wx = x - 1; wx <= x + 1; ++wx) {
          samples[n++] = source[wy * width + wx];
        }
      }
      std::nth_element(samples.begin(), samples.begin() + 4, samples.end());
      result[y * width + x] = samples[4];
    }
  }
  return result;
}

// Any window, border and channel count: the picture extended first, sample by
// sample, by walking back and forth across it as scipy.ndimage extends it, then
// each window's middle taken by nth_element. Rows of `source` are `stride`
// samples apart; the result's rows lie one after another.
struct reference_shape {
  std::size_t width;
  std::size_t height;
  std::size_t channels;
  std::size_t window_width;
  std::size_t window_height;
  int border; // 0 copy, 1 nearest, 2 reflect, 3 mirror: median_border's order
};

// Where position `at` of a line of `size` samples lands, stepping one sample at a
// time from the line's end, as often as it takes.
inline std::size_t reference_extend(long long at, long long size, int border) {
  if (border <= 1) {
    return static_cast<std::size_t>(at < 0 ? 0 : (at >= size ? size - 1 : at));
  }
  // reflect: ... b a | a b ... ; mirror: ... c b | a b c ...
  const bool repeat_edge = border == 2;
  while (at < 0 || at >= size) {
    if (size == 1) {
      return 0;
    }
    if (at < 0) {
      at = repeat_edge ? -at - 1 : -at;
    } else {
      at = repeat_edge ? 2 * size - 1 - at : 2 * size - 2 - at;
    }
  }
  return static_cast<std::size_t>(at);
}

template <typename T>
std::vector<T> reference_result(const std::vector<T> &source, std::size_t stride,
                                const reference_shape &shape) {
  const std::size_t channels = shape.channels;
  std::vector<T> result(shape.width * shape.height * channels);
  const auto half_w = static_cast<long long>(shape.window_width / 2);
  const auto half_h = static_cast<long long>(shape.window_height / 2);
  const auto width = static_cast<long long>(shape.width);
  const auto height = static_cast<long long>(shape.height);
  std::vector<T> window;
  for (long long y = 0; y < height; ++y) {
    for (long long x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        T &out = result[(static_cast<std::size_t>(y * width + x)) * channels + c];
        const bool near_edge =
            y < half_h || y >= height - half_h || x < half_w || x >= width - half_w;
        if (shape.border == 0 && near_edge) {
          out = source[static_cast<std::size_t>(y) * stride +
                       static_cast<std::size_t>(x) * channels + c];
          continue;
        }
        window.clear();
        for (long long dy = -half_h; dy <= half_h; ++dy) {
          for (long long dx = -half_w; dx <= half_w; ++dx) {
            const std::size_t row = reference_extend(y + dy, height, shape.border);
            const std::size_t column = reference_extend(x + dx, width, shape.border);
            window.push_back(source[row * stride + column * channels + c]);
          }
        }
        const auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
        std::nth_element(window.begin(), middle, window.end());
        out = *middle;
      }
    }
  }
  return result;
}
