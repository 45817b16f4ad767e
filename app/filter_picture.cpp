// The any-size filter in bands: each band is a run of whole rows, filtered by
// median_filter_rows, which reads the rows around it from the same noisy
// picture, so the bands give exactly the whole picture's result.
#include "app/filter_picture.h"

#include "filter/median_filter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace {

// A band smaller than this costs more to hand to a thread (tens of
// microseconds to start one) than its filtering saves.
constexpr std::size_t least_band_pixels = std::size_t{1} << 20;

template <typename T>
int filter_bands(const std::vector<T> &noisy, std::vector<T> &result, std::size_t width,
                 std::size_t height, int threads) {
  median_layout layout;
  layout.width = width;
  layout.height = height;
  layout.noisy_stride = width;
  layout.result_stride = width;
  // A band's failure (memory for its rows) is the picture's.
  std::atomic<int> failure{0};
  const auto band = [&](std::size_t first, std::size_t end) {
    if (const int error = median_filter_rows(noisy.data(), result.data(), layout, first, end)) {
      failure = error;
    }
  };
  std::size_t bands = static_cast<std::size_t>(threads > 1 ? threads : 1);
  const std::size_t most_bands = noisy.size() / least_band_pixels;
  bands = bands < most_bands ? bands : (most_bands > 0 ? most_bands : 1);
  bands = bands < height ? bands : height;
  const std::size_t rows = (height + bands - 1) / bands;
  std::vector<std::thread> helpers;
  std::size_t first = rows;
  try {
    helpers.reserve(bands - 1);
    for (; first < height; first += rows) {
      const std::size_t end = first + rows < height ? first + rows : height;
      helpers.emplace_back(band, first, end);
    }
  } catch (const std::exception &) {
    // No more threads: the bands not handed out are this one's.
  }
  band(0, rows < height ? rows : height);
  if (first < height) {
    band(first, height);
  }
  for (std::thread &helper : helpers) {
    helper.join();
  }
  return failure;
}

} // namespace

int filter_picture(const pixmap &noisy, pixmap &result, int threads) {
  result.width = noisy.width;
  result.height = noisy.height;
  result.maxval = noisy.maxval;
  try {
    if (noisy.maxval <= largest_byte_maxval) {
      result.samples16.clear();
      result.samples8.resize(noisy.samples8.size());
      return filter_bands(noisy.samples8, result.samples8, noisy.width, noisy.height, threads);
    }
    result.samples8.clear();
    result.samples16.resize(noisy.samples16.size());
    return filter_bands(noisy.samples16, result.samples16, noisy.width, noisy.height, threads);
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
}
