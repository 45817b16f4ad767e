// Unit tests of the PGM file: random pictures of every depth read from P5 and
// P2 (with comments) and written back as P5, byte for byte against this
// file's own plain writer and against netpbm's tools where they are; a table
// of malformed headers and rasters, each with its own error; pictures one
// after another in a stream; and headers made to make the reader allocate,
// loop or read past its input.
#include "image/pgm_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEMDO_MAPS_ITS_OWN_MEMORY
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEMDO_MAPS_ITS_OWN_MEMORY
#endif
#if defined(__GLIBC__) && !defined(VEMDO_MAPS_ITS_OWN_MEMORY)
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct stream_closer {
  void operator()(std::FILE *stream) const { static_cast<void>(std::fclose(stream)); }
};
using stream_ptr = std::unique_ptr<std::FILE, stream_closer>;

// Where a test stream's bytes come from: a file, which the reader may measure,
// or a socket, which like a pipe it cannot (POSIX only).
enum class source { file, socket };

// A stream that holds `content`, read from its start.
class test_stream {
public:
  explicit test_stream(const std::string &content, source from = source::file) {
#ifndef _WIN32
    if (from == source::socket) {
      int ends[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        throw std::runtime_error("cannot make a socket pair");
      }
      stream_.reset(fdopen(ends[0], "rb"));
      // Sent until the reader closes its end; a send then fails, quietly.
      writer_ = std::thread([content, end = ends[1]] {
        for (std::size_t sent = 0; sent < content.size();) {
          const ssize_t done =
              send(end, content.data() + sent, content.size() - sent, MSG_NOSIGNAL);
          if (done <= 0) {
            break;
          }
          sent += static_cast<std::size_t>(done);
        }
        close(end);
      });
      return;
    }
#endif
    static_cast<void>(from);
    stream_.reset(std::tmpfile());
    if (!stream_ ||
        std::fwrite(content.data(), 1, content.size(), stream_.get()) != content.size() ||
        std::fseek(stream_.get(), 0, SEEK_SET) != 0) {
      throw std::runtime_error("cannot make a temporary stream");
    }
  }
  ~test_stream() {
    stream_.reset();
    if (writer_.joinable()) {
      writer_.join();
    }
  }
  test_stream(const test_stream &) = delete;
  test_stream &operator=(const test_stream &) = delete;
  std::FILE *get() const { return stream_.get(); }

private:
  stream_ptr stream_;
  std::thread writer_;
};

// The sources this system's tests read from.
const std::vector<source> sources = on_windows ? std::vector<source>{source::file}
                                               : std::vector<source>{source::file, source::socket};

// Everything a stream holds from where it stands.
std::string rest_of(std::FILE *stream) {
  std::string rest;
  char block[4096];
  for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, stream)) != 0;) {
    rest.append(block, got);
  }
  return rest;
}

struct size {
  std::size_t width;
  std::size_t height;
};

std::vector<unsigned> samples_of(const pixmap &image) {
  return image.maxval > largest_byte_maxval
             ? std::vector<unsigned>(image.samples16.begin(), image.samples16.end())
             : std::vector<unsigned>(image.samples8.begin(), image.samples8.end());
}

// Samples drawn uniformly from 0 to maxval, maxval itself always among them.
pixmap random_gray(size shape, unsigned maxval, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<unsigned> level(0, maxval);
  pixmap image;
  image.width = shape.width;
  image.height = shape.height;
  image.maxval = maxval;
  const std::size_t count = shape.width * shape.height;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned sample = k == count / 2 ? maxval : level(generator);
    if (maxval > largest_byte_maxval) {
      image.samples16.push_back(static_cast<std::uint16_t>(sample));
    } else {
      image.samples8.push_back(static_cast<std::uint8_t>(sample));
    }
  }
  return image;
}

std::string header_of(const pixmap &image, const char *magic) {
  return std::string(magic) + "\n" + std::to_string(image.width) + " " +
         std::to_string(image.height) + "\n" + std::to_string(image.maxval) + "\n";
}

// P5 as netpbm writes it, written here sample by sample.
std::string raw_file(const pixmap &image) {
  std::string file = header_of(image, "P5");
  for (const unsigned sample : samples_of(image)) {
    if (image.maxval > largest_byte_maxval) {
      file += static_cast<char>(sample >> 8);
    }
    file += static_cast<char>(sample & 0xFF);
  }
  return file;
}

// P2 with comments wherever netpbm takes them: before and inside the header,
// ending a number, and between rows (not after the last, where netpbm would
// look for another picture).
std::string plain_file(const pixmap &image) {
  std::string file = "P2 # plain\n# a whole line\n" + std::to_string(image.width) + "#ends it\n" +
                     std::to_string(image.height) + "\t\r\n " + std::to_string(image.maxval) + "\n";
  const std::vector<unsigned> samples = samples_of(image);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    file += std::to_string(samples[k]);
    file += k + 1 == samples.size() ? "\n" : (k + 1) % image.width == 0 ? "\n# row\n" : " ";
  }
  return file;
}

void expect_same(const pixmap &read, const pixmap &expected) {
  EXPECT_EQ(read.width, expected.width);
  EXPECT_EQ(read.height, expected.height);
  EXPECT_EQ(read.maxval, expected.maxval);
  EXPECT_EQ(read.samples8, expected.samples8);
  EXPECT_EQ(read.samples16, expected.samples16);
}

const size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 3}, {5, 3}, {37, 53}, {256, 256}};
const unsigned maxvals[] = {1, 255, 256, 1000, 65535};

class PgmPicture : public ::testing::TestWithParam<std::tuple<size, unsigned>> {
protected:
  pixmap picture = random_gray(std::get<0>(GetParam()), std::get<1>(GetParam()),
                               static_cast<unsigned>(std::get<1>(GetParam())));
};

TEST_P(PgmPicture, ReadsRawAndPlain) {
  for (const std::string &file : {raw_file(picture), plain_file(picture)}) {
    pixmap read;
    const test_stream stream(file);
    ASSERT_EQ(read_pgm_file(stream.get(), read), 0) << file.substr(0, 40);
    expect_same(read, picture);
  }
}

TEST_P(PgmPicture, WritesRaw) {
  std::vector<unsigned char> encoded;
  ASSERT_EQ(encode_pgm(picture, encoded), 0);
  EXPECT_EQ(std::string(encoded.begin(), encoded.end()), raw_file(picture));

  const stream_ptr stream(std::tmpfile());
  ASSERT_TRUE(stream);
  ASSERT_EQ(write_pgm(stream.get(), picture), 0);
  std::rewind(stream.get());
  EXPECT_EQ(rest_of(stream.get()), raw_file(picture));
}

INSTANTIATE_TEST_SUITE_P(SizesAndDepths, PgmPicture,
                         ::testing::Combine(::testing::ValuesIn(sizes),
                                            ::testing::ValuesIn(maxvals)));

// A large picture crosses the reader's first block (from a socket, which it
// cannot measure) and the writer's buffer many times; one byte and two a
// sample.
TEST(PgmFile, LargePicturesRoundTrip) {
  for (const unsigned maxval : {255U, 65535U}) {
    const pixmap picture = random_gray({1500, 1001}, maxval, 11);
    pixmap read;
    for (const source from : sources) {
      const test_stream stream(raw_file(picture), from);
      ASSERT_EQ(read_pgm_file(stream.get(), read), 0);
      expect_same(read, picture);
    }
    const stream_ptr out(std::tmpfile());
    ASSERT_EQ(write_pgm(out.get(), read), 0);
    std::rewind(out.get());
    EXPECT_EQ(rest_of(out.get()), raw_file(picture));
  }
}

// A picture whose samples do not fill its size, or are of the other depth, is
// refused before a byte is written: its header would promise other bytes.
TEST(PgmFile, WritesOnlyWholePictures) {
  pixmap shorter = random_gray({3, 2}, 255, 1);
  shorter.samples8.pop_back();
  pixmap other_depth = random_gray({3, 2}, 255, 1);
  other_depth.maxval = 256;
  pixmap no_maxval = random_gray({3, 2}, 255, 1);
  no_maxval.maxval = 0;
  pixmap both = random_gray({3, 2}, 1000, 1);
  both.samples8.resize(6);
  for (const pixmap &broken : {shorter, other_depth, no_maxval, both}) {
    std::vector<unsigned char> encoded;
    EXPECT_EQ(encode_pgm(broken, encoded), EINVAL);
    const stream_ptr stream(std::tmpfile());
    ASSERT_EQ(write_pgm(stream.get(), broken), EINVAL);
    EXPECT_EQ(std::ftell(stream.get()), 0);
  }
}

// A write that fails shows in write_pgm's answer, not later.
TEST(PgmFile, WriteErrorIsItsAnswer) {
  if (no_dev_full != nullptr) {
    GTEST_SKIP() << no_dev_full;
  }
  const stream_ptr full(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(full);
  EXPECT_EQ(write_pgm(full.get(), random_gray({5, 3}, 65535, 1)), ENOSPC);
}

// --- netpbm as the peer --------------------------------------------------------

// netpbm's tools, when they are here: why not, or nothing.
const char *netpbm_missing() {
  if (on_windows) {
    return "netpbm's tools run on POSIX systems here";
  }
  static const bool found = std::system("command -v pgmtopgm pgmnoise >/dev/null 2>&1") == 0;
  return found ? nullptr : "needs netpbm's pgmtopgm and pgmnoise (Debian: netpbm)";
}

bool run(const std::string &command) {
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

pixmap read_file_named(const fs::path &path) {
  pixmap read;
  const test_stream stream(as_text(read_file(path)));
  EXPECT_EQ(read_pgm_file(stream.get(), read), 0) << path;
  return read;
}

// What this reader and writer make of a picture, netpbm makes too: it reads
// the P5 written here as the same samples (its plain form read back here), and
// turns the P2 with comments made here into the same P5 bytes.
TEST(PgmNetpbm, AgreesOnRandomPictures) {
  if (const char *why = netpbm_missing()) {
    GTEST_SKIP() << why;
  }
  const scratch_dir dir;
  for (const size shape : {size{1, 1}, size{5, 3}, size{37, 53}, size{256, 256}}) {
    for (const unsigned maxval : maxvals) {
      SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " maxval " +
                   std::to_string(maxval));
      const pixmap picture = random_gray(shape, maxval, maxval + 1);
      std::vector<unsigned char> encoded;
      ASSERT_EQ(encode_pgm(picture, encoded), 0);
      write_file(dir.path / "ours.pgm", bytes(encoded.begin(), encoded.end()));
      const std::string plain = plain_file(picture);
      write_file(dir.path / "plain.pgm", bytes(plain.begin(), plain.end()));
      ASSERT_TRUE(run(
          "cd '" + dir.path.string() +
          "' && pgmtopgm -plain <ours.pgm >theirs_plain.pgm && pgmtopgm <plain.pgm >theirs.pgm"));

      expect_same(read_file_named(dir.path / "theirs_plain.pgm"), picture);
      EXPECT_EQ(read_file(dir.path / "theirs.pgm"), bytes(encoded.begin(), encoded.end()));
    }
  }
}

// Pictures netpbm made itself read the same from its P5 and its P2.
TEST(PgmNetpbm, ReadsItsPictures) {
  if (const char *why = netpbm_missing()) {
    GTEST_SKIP() << why;
  }
  const scratch_dir dir;
  for (const unsigned maxval : maxvals) {
    SCOPED_TRACE(maxval);
    ASSERT_TRUE(run("cd '" + dir.path.string() + "' && pgmnoise -randomseed " +
                    std::to_string(maxval) + " -maxval " + std::to_string(maxval) +
                    " 61 43 >raw.pgm && pgmtopgm -plain <raw.pgm >plain.pgm"));
    const pixmap raw = read_file_named(dir.path / "raw.pgm");
    expect_same(read_file_named(dir.path / "plain.pgm"), raw);
    EXPECT_EQ(raw.width, 61U);
    EXPECT_EQ(raw.maxval, maxval);
  }
}

// --- malformed files -------------------------------------------------------------

struct malformed {
  const char *name;
  std::string content;
  int error;
};

std::string digits(std::size_t count, char digit = '9') { return std::string(count, digit); }

const malformed malformed_files[] = {
    {"Empty", "", pgm_truncated_header},
    {"OnlyWhitespace", " \n\t", pgm_truncated_header},
    {"OnlyP", "P", pgm_truncated_header},
    {"NoMaxval", "P5 2 2", pgm_truncated_header},
    {"NothingAfterMaxval", "P5 2 2 255", pgm_truncated_header},
    {"CommentNeverEnds", "P5 2 2 # no end", pgm_truncated_header},
    {"RawMagic", std::string(4, '\0'), pgm_not_pgm},
    {"LowerCase", "p5 1 1 255\n\1", pgm_not_pgm},
    {"Bitmap", "P4 8 1\n\1", pgm_not_pgm},
    {"PlainBitmap", "P1 2 1 0 1\n", pgm_not_pgm},
    {"ColorRaw", "P6 1 1 255\n\1\2\3", pgm_color_ppm},
    {"ColorPlain", "P3 1 1 255\n1 2 3\n", pgm_color_ppm},
    {"Pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\1", pgm_pam},
    {"NegativeWidth", "P5 -2 2 255\n", pgm_bad_header},
    {"SignedHeight", "P5 2 +2 255\n", pgm_bad_header},
    {"LetterForMaxval", "P2 2 2 x\n", pgm_bad_header},
    {"WidthZero", "P5 0 2 255\n", pgm_zero_size},
    {"HeightZero", "P5 2 0 255\n", pgm_zero_size},
    {"HeightZeroes", "P2 2 " + digits(300, '0') + " 255\n", pgm_zero_size},
    {"MaxvalZero", "P5 2 2 0\n\0\0\0\0"s, pgm_bad_maxval},
    {"Maxval65536", "P5 1 1 65536\n\0\0"s, pgm_bad_maxval},
    {"MaxvalOfManyDigits", "P5 1 1 " + digits(5000) + "\n\0\0"s, pgm_bad_maxval},
    {"ProductOverflows", "P5 4294967296 4294967296 255\n", pgm_too_large},
    {"WidthOfManyDigits", "P5 " + digits(5000) + " 1 255\n", pgm_too_large},
    {"HeightOfManyDigits", "P2 1 " + digits(5000) + " 255\n", pgm_too_large},
    {"RawShortByOne", "P5 2 2 255\n\1\2\3", pgm_truncated_data},
    {"RawWideHalfASample", "P5 1 1 256\n\1", pgm_truncated_data},
    {"RawNoRaster", "P5 2 2 255\n", pgm_truncated_data},
    {"PlainShort", "P2 2 2 255 1 2 3\n", pgm_truncated_data},
    {"PlainShortInComment", "P2 2 2 255 1 2 3 # 4\n", pgm_truncated_data},
    {"PlainJunk", "P2 2 2 255 1 2 x 4\n", pgm_bad_sample},
    {"PlainSigned", "P2 2 2 255 1 2 3 +4\n", pgm_bad_sample},
    {"PlainAboveMaxval", "P2 2 2 100 1 2 3 101\n", pgm_sample_above_maxval},
    {"PlainOfManyDigits", "P2 1 1 65535 " + digits(5000) + "\n", pgm_sample_above_maxval},
    {"RawAboveMaxval", "P5 2 2 100\n\1\2\3\145", pgm_sample_above_maxval},
    {"RawWideAboveMaxval", "P5 1 1 1000\n\3\351", pgm_sample_above_maxval},
    {"RawBitAboveMaxvalOne", "P5 2 1 1\n\1\2", pgm_sample_above_maxval},
    {"SecondPicture", "P5 1 1 255\n\7P5 1 1 255\n\7", pgm_trailing_data},
    {"Garbage", "P5 1 1 255\n\7garbage", pgm_trailing_data},
    {"PlainGarbage", "P2 1 1 255 7\nx", pgm_trailing_data},
};

class PgmMalformed : public ::testing::TestWithParam<malformed> {};

TEST_P(PgmMalformed, GivesItsError) {
  pixmap read = random_gray({2, 2}, 255, 1);
  const test_stream stream(GetParam().content);
  EXPECT_EQ(read_pgm_file(stream.get(), read), GetParam().error);
  EXPECT_EQ(read.width, 0U);
  EXPECT_TRUE(read.samples8.empty() && read.samples16.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, PgmMalformed, ::testing::ValuesIn(malformed_files),
                         [](const auto &test) { return std::string(test.param.name); });

// netpbm takes what looks remotely like PGM, and so does this reader.
TEST(PgmFile, TakesWhatNetpbmTakes) {
  const struct {
    const char *name;
    std::string content;
    std::vector<unsigned> samples;
  } cases[] = {
      {"glued to the magic", "P52 1 255\n\1\2", {1, 2}},
      {"any character ends maxval", "P5 2 1 255x\1\2", {1, 2}},
      {"a comment ends maxval", "P5 2 1 255#c\n\1\2", {1, 2}},
      {"the raster may begin with #", "P5 2 1 255\n#\n", {'#', '\n'}},
      {"a comment ends a number", "P5 1#c\n2 2#x\r\1\2", {1, 2}},
      {"vertical tab and form feed", "P5\v2\f1\v255\n\1\2", {1, 2}},
      {"CR after maxval", "P5 2 1 255\r\n\1", {'\n', 1}},
      {"leading whitespace", "\n P5 2 1 255\n\1\2", {1, 2}},
      {"trailing whitespace", "P5 2 1 255\n\1\2\n\n \t", {1, 2}},
      {"leading zeros",
       "P2 " + digits(500, '0') + "2 1 " + digits(500, '0') + "99 " + digits(1000, '0') + " 0099\n",
       {0, 99}},
      {"any separator between plain samples", "P2 3 1 9 1,2x3", {1, 2, 3}},
      {"the last plain sample ends the file", "P2 2 1 65535 1 65535", {1, 65535}},
      {"a long comment", "P2 2 1 9 #" + std::string(1 << 20, 'c') + "\n1 2\n", {1, 2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pixmap read;
    const test_stream stream(c.content);
    ASSERT_EQ(read_pgm_file(stream.get(), read), 0);
    EXPECT_EQ(samples_of(read), c.samples);
  }
}

// --- streams ---------------------------------------------------------------------

// Pictures one after another, as netpbm's multi-image streams hold them: each
// read leaves the stream just after its picture, whitespace between them is
// skipped, and the end comes as its own answer, again and again. A large
// picture among them takes the reader many blocks.
TEST(PgmStream, ReadsPictureAfterPicture) {
  const pixmap pictures[] = {random_gray({3, 2}, 255, 1),      random_gray({1, 1}, 1, 2),
                             random_gray({4, 5}, 65535, 3),    random_gray({2, 3}, 1000, 4),
                             random_gray({1500, 999}, 255, 5), random_gray({5, 1}, 200, 6)};
  // Raw pictures end exactly, so a raster byte may look like a magic "P" or
  // whitespace; a plain one ends with the one character after its last sample.
  const std::string content = raw_file(pictures[0]) + plain_file(pictures[1]) + "\n\n \t" +
                              raw_file(pictures[2]) + plain_file(pictures[3]) +
                              raw_file(pictures[4]) + raw_file(pictures[5]) + "\n";
  for (const source from : sources) {
    const test_stream stream(content, from);
    pixmap read;
    for (const pixmap &picture : pictures) {
      ASSERT_EQ(read_pgm(stream.get(), read), 0);
      expect_same(read, picture);
    }
    EXPECT_EQ(read_pgm(stream.get(), read), pgm_end_of_stream);
    EXPECT_EQ(read_pgm(stream.get(), read), pgm_end_of_stream);
  }
}

TEST(PgmStream, LeavesTheRestUnread) {
  for (const source from : sources) {
    const test_stream stream("P5 1 1 255\nPP2 1 1 9 7,rest", from);
    pixmap read;
    ASSERT_EQ(read_pgm(stream.get(), read), 0);
    EXPECT_EQ(samples_of(read), std::vector<unsigned>{'P'});
    ASSERT_EQ(read_pgm(stream.get(), read), 0);
    EXPECT_EQ(samples_of(read), std::vector<unsigned>{7});
    EXPECT_EQ(rest_of(stream.get()), "rest");
  }
}

TEST(PgmStream, EmptyStreamEndsAtOnce) {
  pixmap read;
  for (const char *content : {"", " \r\n"}) {
    const test_stream stream(content);
    EXPECT_EQ(read_pgm(stream.get(), read), pgm_end_of_stream);
  }
}

TEST(PgmStream, BadPictureAfterGoodOnes) {
  const test_stream stream(raw_file(random_gray({2, 2}, 255, 1)) + "P6 1 1 255\n");
  pixmap read;
  ASSERT_EQ(read_pgm(stream.get(), read), 0);
  EXPECT_EQ(read_pgm(stream.get(), read), pgm_color_ppm);
}

// --- hostile headers ------------------------------------------------------------

// A header that claims far more than its input holds costs no more than the
// reader's first block before the input runs out, in either format and depth.
// The claims are of 100 MB, which a faulty reader could still hold, and of 8 EB,
// which it could not.
TEST(PgmHostile, ClaimedSizeCostsOnlyWhatArrives) {
  constexpr std::size_t first_block_bytes = std::size_t{1} << 20;
  for (const char *header : {"P5 10000 10000 255\n", "P5 2147483647 2147483647 65535\n",
                             "P2 10000 10000 255\n", "P2 10000 5000 65535\n"}) {
    for (const source from : sources) {
      SCOPED_TRACE(header);
      pixmap read;
      const test_stream stream(std::string(header) + "1 2 3 4 5 6 7 8", from);
      EXPECT_EQ(read_pgm_file(stream.get(), read), pgm_truncated_data);
      EXPECT_LE(read.samples8.capacity(), first_block_bytes);
      EXPECT_LE(read.samples16.capacity() * 2, first_block_bytes);
    }
  }
}

// A picture memory cannot hold is ENOMEM, not an abort: under a limit of
// address space, a stream that keeps its header's promise of 10 GB.
#if defined(__GLIBC__) && !defined(VEMDO_MAPS_ITS_OWN_MEMORY)
// The header, then zeros without end.
ssize_t endless_picture(void *cookie, char *buffer, std::size_t size) {
  static const std::string header = "P5 100000 100000 255\n";
  auto &sent = *static_cast<std::size_t *>(cookie);
  const std::size_t from_header = sent < header.size() ? std::min(size, header.size() - sent) : 0;
  std::copy_n(header.data() + std::min(sent, header.size()), from_header, buffer);
  std::memset(buffer + from_header, 0, size - from_header);
  sent += size;
  return static_cast<ssize_t>(size);
}

// The picture's read under a limit of 128 MB of address space.
int read_under_limit() {
  constexpr rlim_t address_space = rlim_t{128} << 20;
  const rlimit limit{address_space, address_space};
  std::size_t sent = 0;
  const cookie_io_functions_t functions{endless_picture, nullptr, nullptr, nullptr};
  const stream_ptr stream(fopencookie(&sent, "r", functions));
  pixmap read;
  return stream && setrlimit(RLIMIT_AS, &limit) == 0 ? read_pgm(stream.get(), read) : -1;
}

TEST(PgmHostile, MemoryRunningOutIsAnError) {
  if (!std::string(VEMDO_LAUNCHER).empty()) {
    GTEST_SKIP() << "an emulator maps memory of its own";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(read_under_limit() == ENOMEM ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
