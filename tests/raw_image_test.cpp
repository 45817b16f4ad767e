// Unit tests of the raw picture file: a picture read and written byte for
// byte, and an input of any length read as its first 65,536 bytes or filled
// with 0. A longer old output and the files that cannot be read or written
// are the program's cases, end to end, in program_test.cpp.
#include "image/picture_file.h"
#include "image/replace_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

int write_picture(const fs::path &path, const raw_image &image) {
  write_leftover leftover{};
  const write_outcome outcome = write_raw_image(working_directory(), path.string().c_str(), image,
                                                nullptr, nullptr, leftover);
  EXPECT_STREQ(leftover.path, "");
  EXPECT_EQ(outcome.refusal, write_refusal::none);
  return outcome.error;
}

// Every byte value 256 times over, shuffled, so each position is checked with
// unrelated neighbours; 10, 13 and 26 among them.
raw_image every_byte_value() {
  raw_image image;
  for (std::size_t k = 0; k < image.size(); ++k) {
    image[k] = static_cast<std::uint8_t>(k);
  }
  std::shuffle(image.begin(), image.end(), std::mt19937(7));
  return image;
}

TEST(RawImageFile, RoundTripIsByteExact) {
  const scratch_dir dir;
  const raw_image original = every_byte_value();
  const fs::path in = dir.path / "in.256";
  const fs::path out = dir.path / "out.256";
  write_file(in, as_bytes(original));

  raw_image image{};
  ASSERT_EQ(read_raw_image(in.string().c_str(), image), 0);
  EXPECT_EQ(image, original);
  ASSERT_EQ(write_picture(out, image), 0);
  EXPECT_EQ(read_file(out), read_file(in));
}

class RawImageLength : public ::testing::TestWithParam<std::size_t> {};

// A file of any length reads as its first 65,536 bytes, and a short one's
// missing pixels are 0, whatever the picture held before.
TEST_P(RawImageLength, ReadsThePictureItHolds) {
  const scratch_dir dir;
  const bytes all = as_bytes(every_byte_value());
  bytes content;
  while (content.size() < GetParam()) {
    content.insert(content.end(), all.begin(), all.end());
  }
  content.resize(GetParam());
  write_file(dir.path / "in.256", content);

  raw_image image = filled(0xAB);
  ASSERT_EQ(read_raw_image((dir.path / "in.256").string().c_str(), image), 0);

  bytes expected = content;
  expected.resize(picture_size, 0);
  EXPECT_EQ(as_bytes(image), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RawImageLength,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{256},
                                           picture_size - 1, picture_size, picture_size + 1000));

} // namespace
