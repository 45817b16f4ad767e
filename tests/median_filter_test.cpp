// Unit tests of median_filter: known answers on drawn pictures (points, lines,
// steps, the frame), gray levels ranked as unsigned, random pictures against
// the per-pixel reference median with the frame left alone, and one picture
// as both source and target refused where asserts are on. The any-size filter:
// every instruction set the processor runs, on random 8- and 16-bit pictures of
// many sizes and ranges against the reference, in whole pictures and in bands.
#include "filter/median_filter.h"
#include "filter/median_paths.h"
#include "reference_median.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int last = picture_side - 1;

// Filters source the way the program does: target starts as a copy of source.
raw_image filter_copy(const raw_image &source) {
  raw_image target = source;
  median_filter(source, target);
  return target;
}

void hline(raw_image &image, int y, std::uint8_t level) {
  for (int x = 0; x <= last; ++x) {
    at(image, y, x) = level;
  }
}

void vline(raw_image &image, int x, std::uint8_t level) {
  for (int y = 0; y <= last; ++y) {
    at(image, y, x) = level;
  }
}

// Reports the first differing pixel, which says far more than two 64 KiB dumps.
::testing::AssertionResult same_picture(const raw_image &actual, const raw_image &expected) {
  for (int y = 0; y <= last; ++y) {
    for (int x = 0; x <= last; ++x) {
      const auto k = static_cast<std::size_t>(y * picture_side + x);
      if (actual[k] != expected[k]) {
        return ::testing::AssertionFailure() << "pixel (" << y << ", " << x << ") is "
                                             << int{actual[k]} << ", expected " << int{expected[k]};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct known_case {
  std::string name;
  std::function<raw_image()> source;
  std::function<raw_image()> expected; // empty: the picture comes out unchanged
};

const std::function<raw_image()> unchanged;

raw_image with_pixel(std::uint8_t field, int y, int x, std::uint8_t level) {
  raw_image image = filled(field);
  at(image, y, x) = level;
  return image;
}

// A band of `width` full-length lines of `level`, from row (or column) `first` on.
raw_image with_rows(std::uint8_t field, int first, int width, std::uint8_t level) {
  raw_image image = filled(field);
  for (int y = first; y < first + width; ++y) {
    hline(image, y, level);
  }
  return image;
}

raw_image with_columns(std::uint8_t field, int first, int width, std::uint8_t level) {
  raw_image image = filled(field);
  for (int x = first; x < first + width; ++x) {
    vline(image, x, level);
  }
  return image;
}

// A one-pixel line through the interior is removed, save where it crosses the frame.
raw_image line_ends_only(bool horizontal, int at_index) {
  raw_image image = filled(0);
  if (horizontal) {
    at(image, at_index, 0) = 255;
    at(image, at_index, last) = 255;
  } else {
    at(image, 0, at_index) = 255;
    at(image, last, at_index) = 255;
  }
  return image;
}

raw_image step(bool horizontal, int first_of_second, std::uint8_t a, std::uint8_t b) {
  raw_image image;
  for (int y = 0; y <= last; ++y) {
    for (int x = 0; x <= last; ++x) {
      at(image, y, x) = (horizontal ? y : x) < first_of_second ? a : b;
    }
  }
  return image;
}

const known_case known_cases[] = {
    {"UniformField", [] { return filled(77); }, unchanged},
    {"LoneWhiteInBlackVanishes", [] { return with_pixel(0, 128, 128, 255); },
     [] { return filled(0); }},
    {"LoneBlackInWhiteVanishes", [] { return with_pixel(255, 1, 254, 0); },
     [] { return filled(255); }},
    {"LoneWhiteOnFrameStays", [] { return with_pixel(0, 0, 100, 255); }, unchanged},
    {"LoneWhiteInCornerStays", [] { return with_pixel(0, last, last, 255); }, unchanged},
    {"ThinRowVanishesButItsEnds", [] { return with_rows(0, 100, 1, 255); },
     [] { return line_ends_only(true, 100); }},
    {"ThinColumnVanishesButItsEnds", [] { return with_columns(0, 1, 1, 255); },
     [] { return line_ends_only(false, 1); }},
    {"ThickRowStays", [] { return with_rows(0, 100, 2, 255); }, unchanged},
    {"ThickColumnStays", [] { return with_columns(0, 253, 2, 255); }, unchanged},
    {"RowOnFrameStays", [] { return with_rows(0, last, 1, 255); }, unchanged},
    {"ColumnOnFrameStays", [] { return with_columns(0, 0, 1, 255); }, unchanged},
    {"HorizontalStepStays", [] { return step(true, 128, 30, 200); }, unchanged},
    {"VerticalStepStays", [] { return step(false, 7, 250, 3); }, unchanged},
};

void PrintTo(const known_case &c, std::ostream *os) { *os << c.name; }

class MedianFilterKnown : public ::testing::TestWithParam<known_case> {};

TEST_P(MedianFilterKnown, GivesKnownAnswer) {
  const known_case &c = GetParam();
  const raw_image source = c.source();
  EXPECT_TRUE(same_picture(filter_copy(source), c.expected ? c.expected() : source));
}

INSTANTIATE_TEST_SUITE_P(Pictures, MedianFilterKnown, ::testing::ValuesIn(known_cases),
                         [](const auto &test) { return test.param.name; });

// The nine levels 0, 10, 20, 30, 40, 200, 210, 220, 230 around (11, 11). Ranked as
// signed bytes the top four would be negative and the median would come out 0.
TEST(MedianFilter, RanksLevelsAsUnsigned) {
  raw_image source = filled(0);
  const std::uint8_t levels[9] = {230, 0, 210, 20, 220, 40, 200, 10, 30};
  int n = 0;
  for (int y = 10; y <= 12; ++y) {
    for (int x = 10; x <= 12; ++x) {
      at(source, y, x) = levels[n++];
    }
  }
  EXPECT_EQ(filter_copy(source)[11 * picture_side + 11], 40);
}

struct random_case {
  std::string name;
  unsigned seed;
  int low;
  int high;
  std::uint8_t scale; // each level drawn is multiplied by this
};

const random_case random_cases[] = {
    {"AllLevels", 1, 0, 255, 1},
    {"ManyTies", 3, 0, 3, 1},
    {"OnlyBlackAndWhite", 4, 0, 1, 255},
    {"UpperHalfLevels", 5, 128, 255, 1},
};

void PrintTo(const random_case &c, std::ostream *os) { *os << c.name; }

class MedianFilterRandom : public ::testing::TestWithParam<random_case> {};

// The whole interior against the per-pixel oracle; the frame of a target that
// did not start as a copy is left exactly as it was, and the source is not touched.
TEST_P(MedianFilterRandom, MatchesReferenceAndLeavesFrameAlone) {
  const random_case &c = GetParam();
  raw_image source = random_picture(c.seed, c.low, c.high);
  for (auto &pixel : source) {
    pixel = static_cast<std::uint8_t>(pixel * c.scale);
  }
  const raw_image original = source;
  const raw_image before = random_picture(c.seed + 100);
  raw_image target = before;

  median_filter(source, target);

  raw_image expected = before;
  for (int y = 1; y < last; ++y) {
    for (int x = 1; x < last; ++x) {
      at(expected, y, x) = reference_median(source, y, x);
    }
  }
  EXPECT_TRUE(same_picture(target, expected));
  EXPECT_TRUE(same_picture(source, original));
}

INSTANTIATE_TEST_SUITE_P(Pictures, MedianFilterRandom, ::testing::ValuesIn(random_cases),
                         [](const auto &test) { return test.param.name; });

// Pictures of 8 and 16 bits, samples drawn uniformly from [0, maxval].
template <typename T>
std::vector<T> random_samples(std::size_t count, unsigned maxval, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<unsigned> level(0, maxval);
  std::vector<T> samples(count);
  for (auto &sample : samples) {
    sample = static_cast<T>(level(generator));
  }
  return samples;
}

template <typename T>
::testing::AssertionResult same_samples(const std::vector<T> &actual,
                                        const std::vector<T> &expected, std::size_t width) {
  for (std::size_t k = 0; k < expected.size(); ++k) {
    if (actual[k] != expected[k]) {
      return ::testing::AssertionFailure() << "pixel (" << k / width << ", " << k % width << ") is "
                                           << actual[k] << ", expected " << expected[k];
    }
  }
  return ::testing::AssertionSuccess();
}

struct picture_size {
  std::size_t width;
  std::size_t height;
};

// All frame, the smallest interiors, odd sizes that leave a vector's tail, and
// widths around the kernel's runs of 128 and 512 columns (interior 127 to 129,
// 512, 641).
const picture_size any_sizes[] = {{1, 1},   {1, 7},   {7, 1},   {2, 2},     {3, 3},
                                  {5, 3},   {3, 5},   {37, 53}, {129, 4},   {130, 5},
                                  {131, 3}, {514, 3}, {643, 4}, {256, 256}, {1000, 777}};
// The ranges a PGM picture may have; 8 bits a sample up to 255.
const unsigned maxvals[] = {1, 255, 256, 1000, 65535};

void PrintTo(const picture_size &size, std::ostream *os) {
  *os << size.width << " x " << size.height;
}

// One channel, rows one after another, 3 x 3, the frame copied.
median_layout plain_layout(std::size_t width, std::size_t height) {
  median_layout layout;
  layout.width = width;
  layout.height = height;
  layout.noisy_stride = width;
  layout.result_stride = width;
  return layout;
}

using path_and_size = std::tuple<median_path, picture_size>;

class MedianFilterAnySize : public ::testing::TestWithParam<path_and_size> {
protected:
  void SetUp() override {
    if (!median_path_runs(path())) {
      GTEST_SKIP() << median_path_name(path()) << ": not in this build or not on this processor";
    }
  }
  static median_path path() { return std::get<0>(GetParam()); }
  static picture_size size() { return std::get<1>(GetParam()); }

  // The whole picture into a result full of another picture's samples, so that
  // every pixel left unwritten shows.
  template <typename T> void check_whole(unsigned maxval, unsigned seed) {
    const auto [width, height] = size();
    const std::vector<T> noisy = random_samples<T>(width * height, maxval, seed);
    std::vector<T> result = random_samples<T>(width * height, maxval, seed + 1);
    ASSERT_EQ(median_filter_rows_on(path(), noisy.data(), result.data(),
                                    plain_layout(width, height), 0, height),
              0);
    EXPECT_TRUE(same_samples(result, reference_result(noisy, width, height), width))
        << sizeof(T) * 8 << " bits, maxval " << maxval;
  }

  // Three bands cut anywhere give the whole picture's result, and no band
  // writes outside its rows.
  template <typename T> void check_bands(unsigned seed) {
    const auto [width, height] = size();
    const std::vector<T> noisy =
        random_samples<T>(width * height, 65535U >> (16 - 8 * sizeof(T)), seed);
    const std::vector<T> expected = reference_result(noisy, width, height);
    std::mt19937 generator(seed);
    for (int trial = 0; trial < 8; ++trial) {
      std::uniform_int_distribution<std::size_t> row(0, height);
      std::size_t cut1 = row(generator);
      std::size_t cut2 = row(generator);
      if (cut2 < cut1) {
        std::swap(cut1, cut2);
      }
      std::vector<T> result(width * height, T{7});
      const median_layout layout = plain_layout(width, height);
      ASSERT_EQ(median_filter_rows_on(path(), noisy.data(), result.data(), layout, cut1, cut2), 0);
      std::vector<T> band = std::vector<T>(width * height, T{7});
      std::copy(expected.begin() + static_cast<std::ptrdiff_t>(cut1 * width),
                expected.begin() + static_cast<std::ptrdiff_t>(cut2 * width),
                band.begin() + static_cast<std::ptrdiff_t>(cut1 * width));
      ASSERT_TRUE(same_samples(result, band, width)) << "rows " << cut1 << " to " << cut2;
      ASSERT_EQ(median_filter_rows_on(path(), noisy.data(), result.data(), layout, 0, cut1), 0);
      ASSERT_EQ(median_filter_rows_on(path(), noisy.data(), result.data(), layout, cut2, height),
                0);
      ASSERT_TRUE(same_samples(result, expected, width)) << "cut at " << cut1 << " and " << cut2;
    }
  }
};

TEST_P(MedianFilterAnySize, MatchesReference) {
  unsigned seed = 1;
  for (const unsigned maxval : maxvals) {
    if (maxval <= 255) {
      check_whole<std::uint8_t>(maxval, seed++);
    }
    check_whole<std::uint16_t>(maxval, seed++);
  }
}

TEST_P(MedianFilterAnySize, BandsMakeTheWhole) {
  check_bands<std::uint8_t>(11);
  check_bands<std::uint16_t>(12);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MedianFilterAnySize,
    ::testing::Combine(::testing::ValuesIn(median_paths), ::testing::ValuesIn(any_sizes)),
    [](const auto &test) {
      const median_path path = std::get<0>(test.param);
      const picture_size size = std::get<1>(test.param);
      std::string name = path == median_path::baseline ? "baseline" : median_path_name(path);
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name + "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
    });

// Any window, border, channel count and row stride, on every path: random
// pictures of awkward sizes against the reference that extends the picture
// sample by sample. Rows are padded, and the result's padding must stay as it was.
struct window_case {
  std::size_t width;
  std::size_t height;
  std::size_t channels;
  std::size_t window_width;
  std::size_t window_height;
};

const window_case window_cases[] = {
    {1, 1, 1, 1, 1},    {1, 1, 1, 5, 3},     {1, 9, 1, 3, 5},   {9, 1, 2, 5, 3},
    {2, 2, 1, 3, 3},    {7, 5, 1, 9, 9},     {17, 13, 3, 5, 5}, {33, 19, 1, 7, 3},
    {21, 30, 4, 3, 11}, {40, 37, 1, 25, 25}, {70, 9, 1, 1, 7},  {131, 5, 1, 15, 1},
};

const char *border_name(median_border border) {
  switch (border) {
  case median_border::copy:
    return "copy";
  case median_border::nearest:
    return "nearest";
  case median_border::reflect:
    return "reflect";
  case median_border::mirror:
    return "mirror";
  }
  return "?";
}

class MedianFilterWindows
    : public ::testing::TestWithParam<std::tuple<median_path, median_border>> {
protected:
  void SetUp() override {
    if (!median_path_runs(std::get<0>(GetParam()))) {
      GTEST_SKIP() << median_path_name(std::get<0>(GetParam())) << ": not here";
    }
  }

  template <typename T> void check(const window_case &c, unsigned seed, bool swapped) {
    const median_path path = std::get<0>(GetParam());
    const median_border border = std::get<1>(GetParam());
    const std::size_t row = c.width * c.channels;
    const std::size_t stride = row + 3;
    std::vector<T> noisy =
        random_samples<T>(stride * c.height, 65535U >> (16 - 8 * sizeof(T)), seed);
    const std::vector<T> before = random_samples<T>(stride * c.height, 200, seed + 1);
    std::vector<T> result = before;
    median_layout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.channels = c.channels;
    layout.noisy_stride = stride;
    layout.result_stride = stride;
    layout.window_width = c.window_width;
    layout.window_height = c.window_height;
    layout.border = border;
    layout.swapped = swapped;
    ASSERT_EQ(median_filter_rows_on(path, noisy.data(), result.data(), layout, 0, c.height), 0);
    const auto swap = [](T sample) {
      return static_cast<T>(sizeof(T) == 2 ? (sample >> 8 | sample << 8) : sample);
    };
    std::vector<T> natural = noisy;
    if (swapped) {
      for (T &sample : natural) {
        sample = swap(sample);
      }
    }
    const std::vector<T> expected = reference_result(
        natural, stride,
        {c.width, c.height, c.channels, c.window_width, c.window_height, static_cast<int>(border)});
    for (std::size_t y = 0; y < c.height; ++y) {
      for (std::size_t k = 0; k < stride; ++k) {
        const T got = swapped ? swap(result[y * stride + k]) : result[y * stride + k];
        const T want = k < row ? expected[y * row + k]
                               : (swapped ? swap(before[y * stride + k]) : before[y * stride + k]);
        ASSERT_EQ(got, want) << c.width << " x " << c.height << " x " << c.channels << ", window "
                             << c.window_width << " x " << c.window_height << ", row " << y
                             << ", sample " << k << (swapped ? ", swapped" : "");
      }
    }
  }
};

TEST_P(MedianFilterWindows, MatchesReference) {
  unsigned seed = 40;
  for (const window_case &c : window_cases) {
    check<std::uint8_t>(c, seed++, false);
    check<std::uint16_t>(c, seed++, false);
    check<std::uint16_t>(c, seed++, true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PathsAndBorders, MedianFilterWindows,
    ::testing::Combine(::testing::ValuesIn(median_paths),
                       ::testing::Values(median_border::copy, median_border::nearest,
                                         median_border::reflect, median_border::mirror)),
    [](const auto &test) {
      const median_path path = std::get<0>(test.param);
      std::string name = path == median_path::baseline ? "baseline" : median_path_name(path);
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name + "_" + border_name(std::get<1>(test.param));
    });

// vemdo's own filter and the any-size one give the same bytes for a raw picture.
TEST(MedianFilter, AnySizeAgreesWithRawPicture) {
  for (const random_case &c : random_cases) {
    const raw_image source = random_picture(c.seed, c.low, c.high);
    const raw_image ours = filter_copy(source);
    raw_image any{};
    ASSERT_EQ(median_filter_rows(source.data(), any.data(),
                                 plain_layout(picture_side, picture_side), 0, picture_side),
              0);
    EXPECT_TRUE(same_picture(any, ours)) << c.name;
  }
}

// The path the program picks is one this processor runs, and the widest.
TEST(MedianFilter, PicksWidestPathThatRuns) {
  median_path widest = median_path::baseline;
  for (const median_path path : median_paths) {
    if (median_path_runs(path)) {
      widest = path;
    }
  }
  EXPECT_EQ(median_best_path(), widest);
  EXPECT_STREQ(median_filter_path(), median_path_name(widest));
}

// In place, filtered pixels would feed later windows. Builds that keep their
// asserts (the sanitizers' among them) stop rather than compute that.
TEST(MedianFilterDeathTest, RefusesOnePictureAsSourceAndTarget) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are compiled out of this build type";
#else
  static raw_image picture = random_picture(9);
  EXPECT_DEATH(median_filter(picture, picture), "source != &target");
#endif
}

} // namespace
