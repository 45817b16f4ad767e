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
