// vemdo-batch with PGM pictures and streams, the real program in a scratch
// directory: PGM files of every depth filtered into P5 results, malformed ones
// refused with one line and nothing written, --format forcing either reading,
// and a stream of pictures from standard input to standard output, in order
// with any number of jobs, ended by a bad picture or by a reader that leaves.
// Every result is checked against the per-pixel reference.
#include "app/filter_picture.h"
#include "batch_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A picture as a test makes it: samples of either depth in one vector.
struct gray {
  std::size_t width;
  std::size_t height;
  unsigned maxval;
  std::vector<std::uint16_t> samples;
};

gray random_gray(std::size_t width, std::size_t height, unsigned maxval, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<unsigned> level(0, maxval);
  gray made{width, height, maxval, std::vector<std::uint16_t>(width * height)};
  for (auto &sample : made.samples) {
    sample = static_cast<std::uint16_t>(level(generator));
  }
  return made;
}

// What the program should make of it: the reference filter at its own depth.
gray reference_of(const gray &noisy) {
  gray result = noisy;
  if (noisy.maxval > 255) {
    result.samples = reference_result(noisy.samples, noisy.width, noisy.height);
  } else {
    const std::vector<std::uint8_t> narrow(noisy.samples.begin(), noisy.samples.end());
    const std::vector<std::uint8_t> filtered = reference_result(narrow, noisy.width, noisy.height);
    result.samples.assign(filtered.begin(), filtered.end());
  }
  return result;
}

// Its P5 file, as netpbm writes one (and as the results must be).
bytes p5(const gray &picture) {
  const std::string header = "P5\n" + std::to_string(picture.width) + " " +
                             std::to_string(picture.height) + "\n" +
                             std::to_string(picture.maxval) + "\n";
  bytes file(header.begin(), header.end());
  for (const std::uint16_t sample : picture.samples) {
    if (picture.maxval > 255) {
      file.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
    file.push_back(static_cast<std::uint8_t>(sample & 0xFF));
  }
  return file;
}

// Its P2 file, with comments in the header.
bytes p2(const gray &picture) {
  std::string text = "P2 # plain\n" + std::to_string(picture.width) + " #w\n" +
                     std::to_string(picture.height) + "\n# maxval next\n" +
                     std::to_string(picture.maxval) + "\n";
  for (std::size_t k = 0; k < picture.samples.size(); ++k) {
    text += std::to_string(picture.samples[k]) + (k % 17 == 16 ? "\n" : " ");
  }
  return bytes(text.begin(), text.end());
}

bytes joined(const std::vector<bytes> &parts) {
  bytes all;
  for (const bytes &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

std::string shown(const bytes &content) { return std::to_string(content.size()) + " bytes"; }

// --- Bands -----------------------------------------------------------------------

// A large picture cut in bands over several threads gives the whole picture's
// result: the rows at the bands' edges read their neighbours across the cut.
// Shapes where the bands are a row each, or cannot be more than the rows.
TEST(FilterPicture, BandsGiveTheWholePicturesResult) {
  const std::size_t shapes[][2] = {{1500, 1400}, {(std::size_t{1} << 20) + 1, 3}, {700000, 2}};
  for (const auto &shape : shapes) {
    for (const unsigned maxval : {255U, 65535U}) {
      const gray noisy = random_gray(shape[0], shape[1], maxval, 9);
      const gray expected = reference_of(noisy);
      pixmap input;
      input.width = noisy.width;
      input.height = noisy.height;
      input.maxval = maxval;
      if (maxval > 255) {
        input.samples16 = noisy.samples;
      } else {
        input.samples8.assign(noisy.samples.begin(), noisy.samples.end());
      }
      pixmap result;
      for (const int threads : {1, 2, 3, 5}) {
        // Whatever a row left unwritten shows.
        result.samples8.assign(maxval > 255 ? 0 : input.samples8.size(), 0xA5);
        result.samples16.assign(maxval > 255 ? input.samples16.size() : 0, 0xA5A5);
        ASSERT_EQ(filter_picture(input, result, threads), 0);
        const std::vector<std::uint16_t> got =
            maxval > 255
                ? result.samples16
                : std::vector<std::uint16_t>(result.samples8.begin(), result.samples8.end());
        EXPECT_TRUE(got == expected.samples && result.width == noisy.width &&
                    result.height == noisy.height && result.maxval == maxval)
            << shape[0] << " x " << shape[1] << ", maxval " << maxval << ", " << threads
            << " threads";
      }
    }
  }
}

// --- PGM files -------------------------------------------------------------------

struct file_case {
  const char *name;
  std::size_t width;
  std::size_t height;
  unsigned maxval;
  bool plain;
};

const file_case file_cases[] = {
    {"OnePixel", 1, 1, 255, false},      {"OneRow", 7, 1, 255, false},
    {"TwoByTwo", 2, 2, 65535, true},     {"ThreeByThree", 3, 3, 1, false},
    {"FiveByThree", 5, 3, 256, false},   {"Odd8Bit", 37, 53, 255, true},
    {"Odd16Bit", 37, 53, 1000, false},   {"Full16Bit", 256, 256, 65535, false},
    {"Wide8Bit", 1500, 700, 255, false},
};

void PrintTo(const file_case &c, std::ostream *os) { *os << c.name; }

class BatchPgmFile : public Batch, public ::testing::WithParamInterface<file_case> {};

TEST_P(BatchPgmFile, FiltersAtItsOwnSizeAndDepth) {
  const file_case &c = GetParam();
  const gray noisy = random_gray(c.width, c.height, c.maxval, 7);
  write_file(in / "picture.pgm", c.plain ? p2(noisy) : p5(noisy));

  const run_result r = run({"-j", "2", "-t", "out", "in/picture.pgm"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out / "picture.pgm"), p5(reference_of(noisy)));
}

INSTANTIATE_TEST_SUITE_P(SizesAndDepths, BatchPgmFile, ::testing::ValuesIn(file_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// Each bad file: one line naming it and what is wrong, nothing written for it,
// and the good picture beside it still filtered.
struct bad_file {
  const char *name;
  std::string content;
  const char *reason;
};

const bad_file bad_files[] = {
    {"Empty", "", "PGM header cut short"},
    {"TruncatedHeader", "P5 2 2", "PGM header cut short"},
    {"TruncatedData", "P5 2 2 255\n\1\2\3", "PGM picture cut short"},
    {"MaxvalZero", "P5 2 2 0\n\0\0\0\0"s, "maxval"},
    {"MaxvalTooLarge", "P5 1 1 65536\n\0\0"s, "maxval"},
    {"SampleAboveMaxval", "P2 2 2 100 1 2 3 101\n", "above"},
    {"WidthZero", "P5 0 2 255\n", "0"},
    {"ColorPpm", "P6 1 1 255\n\1\2\3", "ppmtopgm"},
    {"Pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\1", "PAM"},
    {"SizeOverflows", "P5 4294967296 4294967296 255\n", "too large"},
    {"TrailingPicture", "P5 1 1 255\n\7P5 1 1 255\n\7", "after the PGM picture"},
    {"RawBytes", std::string(4, '\0'), "not a PGM"},
};

void PrintTo(const bad_file &c, std::ostream *os) { *os << c.name; }

class BatchBadPgm : public Batch, public ::testing::WithParamInterface<bad_file> {};

TEST_P(BatchBadPgm, OneLineAndNothingWritten) {
  const bad_file &c = GetParam();
  write_file(in / "bad.pgm", bytes(c.content.begin(), c.content.end()));
  const gray good = random_gray(9, 4, 255, 3);
  write_file(in / "good.pgm", p5(good));

  const run_result r = run({"-t", "out", "in/bad.pgm", "in/good.pgm"});

  EXPECT_EQ(r.status, 1);
  const std::string start = "vemdo-batch: in/bad.pgm: ";
  EXPECT_EQ(r.err.rfind(start, 0), 0U) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(c.reason, start.size()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out / "bad.pgm"));
  EXPECT_EQ(read_file(out / "good.pgm"), p5(reference_of(good)));
  EXPECT_EQ(leftovers(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Malformed, BatchBadPgm, ::testing::ValuesIn(bad_files),
                         [](const auto &test) { return std::string(test.param.name); });

// The name decides, never the bytes: a raw picture that begins with "P5" stays
// raw; --format overrides the name either way; ".PGM" counts, and --parents
// keeps the whole name.
TEST_F(Batch, FormatByNameOrForced) {
  raw_image looks_pgm = random_picture(5);
  const std::string magic = "P5 2 2 255\n";
  std::copy(magic.begin(), magic.end(), looks_pgm.begin());
  write_file(in / "looks.256", as_bytes(looks_pgm));
  const gray upper = random_gray(40, 30, 4000, 6);
  fs::create_directory(in / "sub");
  write_file(in / "sub" / "UPPER.PGM", p5(upper));

  const run_result by_name = run({"--parents", "-t", "out", "in/looks.256", "in/sub/UPPER.PGM"});
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(read_file(out / "in" / "looks.256"), as_bytes(reference_result(looks_pgm)));
  EXPECT_EQ(read_file(out / "in" / "sub" / "UPPER.PGM"), p5(reference_of(upper)));

  // A raw picture under a PGM name, and a PGM file under a raw one.
  write_file(in / "raw.pgm", as_bytes(looks_pgm));
  write_file(in / "pgm.256", p5(upper));
  const run_result forced_raw = run({"--format=raw", "-t", "out", "in/raw.pgm"});
  EXPECT_EQ(forced_raw.status, 0) << forced_raw.err;
  EXPECT_EQ(read_file(out / "raw.pgm"), as_bytes(reference_result(looks_pgm)));
  const run_result forced_pgm = run({"--format", "pgm", "-t", "out", "in/pgm.256"});
  EXPECT_EQ(forced_pgm.status, 0) << forced_pgm.err;
  EXPECT_EQ(read_file(out / "pgm.256"), p5(reference_of(upper)));
  // Read as a PGM file, a raw picture is refused.
  const run_result refused = run({"--format=pgm", "-t", "out", "in/looks.256"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(run({"--format=png", "-t", "out", "in/looks.256"}).status, 2);
}

// --- Streams ---------------------------------------------------------------------

// The results a stream should give, for its pictures.
bytes stream_results(const std::vector<gray> &pictures) {
  std::vector<bytes> results;
  results.reserve(pictures.size());
  for (const gray &picture : pictures) {
    results.push_back(p5(reference_of(picture)));
  }
  return joined(results);
}

// Pictures of many sizes and depths, P5 and P2, large and small mixed so that
// with several jobs a later small one is done before an earlier large one.
std::vector<gray> mixed_pictures() {
  std::vector<gray> made;
  const std::size_t sides[][2] = {{1200, 900}, {1, 1}, {3, 2}, {37, 53}, {256, 256}, {5, 3}};
  const unsigned maxvals[] = {255, 1, 65535, 1000, 256, 255};
  for (unsigned k = 0; k < 12; ++k) {
    made.push_back(random_gray(sides[k % 6][0], sides[k % 6][1], maxvals[(k + k / 6) % 6], k));
  }
  return made;
}

bytes as_stream(const std::vector<gray> &pictures) {
  std::vector<bytes> files;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    files.push_back(k % 3 == 1 ? p2(pictures[k]) : p5(pictures[k]));
  }
  return joined(files);
}

TEST_F(Batch, PgmStreamInOrderWithAnyJobs) {
  const std::vector<gray> pictures = mixed_pictures();
  write_file(scratch.path / "stream.pgm", as_stream(pictures));
  const bytes expected = stream_results(pictures);

  for (const char *jobs : {"1", "2", "5"}) {
    run_options options;
    options.binary_out = true;
    options.stdin_file = scratch.path / "stream.pgm";
    const run_result r = run({"-j", jobs, "-"}, options);
    EXPECT_EQ(r.status, 0) << "-j " << jobs;
    EXPECT_EQ(r.err, "") << "-j " << jobs;
    const bytes out_bytes(r.out.begin(), r.out.end());
    EXPECT_TRUE(out_bytes == expected)
        << "-j " << jobs << ": " << shown(out_bytes) << ", not " << shown(expected);
  }
  EXPECT_TRUE(fs::is_empty(out));
}

// Raw frames: a short last frame is zero-filled, as vemdo fills a short file;
// an empty stream gives nothing. --format=raw reads frames even where they
// begin as PGM does.
TEST_F(Batch, RawStreamOfFrames) {
  raw_image first = random_picture(1);
  const std::string magic = "P5 1 1 255\n";
  std::copy(magic.begin(), magic.end(), first.begin());
  const raw_image second = random_picture(2);
  const bytes tail(1000, 0x7F);
  const bytes frames = joined({as_bytes(first), as_bytes(second), tail});
  write_file(scratch.path / "frames.raw", frames);
  write_file(scratch.path / "empty.raw", {});
  const bytes expected =
      joined({as_bytes(reference_result(first)), as_bytes(reference_result(second)),
              as_bytes(reference_result(picture_of(tail)))});

  for (const char *jobs : {"1", "3"}) {
    run_options options;
    options.binary_out = true;
    options.stdin_file = scratch.path / "frames.raw";
    const run_result r = run({"--format=raw", "-j", jobs, "-"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(bytes(r.out.begin(), r.out.end()) == expected)
        << shown(bytes(r.out.begin(), r.out.end()));
  }
  run_options empty;
  empty.binary_out = true;
  empty.stdin_file = scratch.path / "empty.raw";
  const run_result none = run({"--format=raw", "-"}, empty);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
}

// A bad picture ends the stream with one line, after every result before it.
TEST_F(Batch, BadPictureEndsTheStream) {
  const std::vector<gray> pictures = mixed_pictures();
  const std::vector<gray> before(pictures.begin(), pictures.begin() + 4);
  write_file(
      scratch.path / "stream.pgm",
      joined({as_stream(before), bytes{'P', '6', ' ', '1', ' ', '1', ' ', '9', '\n', 1, 2, 3},
              as_stream(pictures)}));

  for (const char *jobs : {"1", "4"}) {
    run_options options;
    options.binary_out = true;
    options.stdin_file = scratch.path / "stream.pgm";
    const run_result r = run({"-j", jobs, "-"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vemdo-batch: standard input: picture 5: ", 0), 0U) << r.err;
    EXPECT_NE(r.err.find("ppmtopgm"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(bytes(r.out.begin(), r.out.end()) == stream_results(before));
  }
}

TEST_F(Batch, StreamNeedsNothingElse) {
  EXPECT_EQ(run({"--parents", "-"}).status, 2);
  EXPECT_EQ(run({"-u", "-"}).status, 2);
  EXPECT_EQ(run({"-", "-"}).status, 2);
}

#ifndef _WIN32

// 1,000 raw frames through a pipe, as a camera gives them, equal 1,000 vemdo
// runs, with more jobs than the machine has processors. The frames are drawn
// from a few dozen pictures, so that the slow reference runs only on those,
// in an order that no ring of pictures in flight repeats.
TEST_F(Batch, ThousandRawFramesThroughAPipe) {
  constexpr int frames = 1000;
  constexpr unsigned distinct = 37;
  std::vector<bytes> pictures;
  std::vector<bytes> results;
  for (unsigned k = 0; k < distinct; ++k) {
    // Few levels make the medians ties as often as not.
    const raw_image picture = random_picture(k, 0, k % 2 == 0 ? 255 : 2);
    pictures.push_back(as_bytes(picture));
    results.push_back(as_bytes(reference_result(picture)));
  }
  bytes all;
  bytes expected;
  std::mt19937 generator(11);
  for (int k = 0; k < frames; ++k) {
    const std::size_t pick = generator() % distinct;
    all.insert(all.end(), pictures[pick].begin(), pictures[pick].end());
    expected.insert(expected.end(), results[pick].begin(), results[pick].end());
  }
  write_file(scratch.path / "frames.raw", all);

  run_options options;
  options.wrapper = {"/bin/bash", "-c",
                     R"(set -o pipefail; cat frames.raw | "$0" "$@" | cat > filtered.raw)"};
  const run_result r = run({"--format=raw", "-j", "8", "-"}, options);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(scratch.path / "filtered.raw") == expected);
}

// A reader that leaves early (head) ends the run quietly, as SIGPIPE ends
// cat: no message, and the shell's 141 for the program, whatever its jobs.
TEST_F(Batch, ReaderLeavingEndsQuietly) {
  bytes frames;
  for (unsigned k = 0; k < 200; ++k) {
    const bytes frame = as_bytes(random_picture(k));
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  write_file(scratch.path / "frames.raw", frames);
  for (const char *jobs : {"1", "3"}) {
    run_options options;
    options.wrapper = {"/bin/bash", "-c",
                       R"("$0" "$@" < frames.raw | head -c 100 > head.out; exit ${PIPESTATUS[0]})"};
    const run_result r = run({"--format=raw", "-j", jobs, "-"}, options);
    EXPECT_EQ(r.status, 128 + 13) << "-j " << jobs;
    EXPECT_EQ(r.err, "") << "-j " << jobs;
    EXPECT_EQ(fs::file_size(scratch.path / "head.out"), 100U);
  }
}

// A standard output that fails (a full disk) ends the stream with one line,
// the jobs and the reader perhaps still busy.
TEST_F(Batch, StreamWriteErrorIsOneLine) {
  bytes frames;
  for (unsigned k = 0; k < 40; ++k) {
    const bytes frame = as_bytes(random_picture(k));
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  write_file(scratch.path / "frames.raw", frames);
  for (const char *jobs : {"1", "3"}) {
    run_options options;
    options.wrapper = {"/bin/bash", "-c", R"(exec "$0" "$@" < frames.raw > /dev/full)"};
    const run_result r = run({"--format=raw", "-j", jobs, "-"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vemdo-batch: standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
  }
}

// A file that holds all the 4 GB its header claims (sparse, so it costs no
// disk) is asked for in one block, which a run limited to 256 MB of address
// space cannot have: one line, Cannot allocate memory, and no abort; the
// other picture is filtered, and in a stream the result before it written.
TEST_F(Batch, PgmTooLargeForMemoryIsOneLine) {
  if (under_address_sanitizer || under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  if (!std::string(VEMDO_LAUNCHER).empty()) {
    GTEST_SKIP() << "needs a limit of the program's own address space";
  }
  const std::string header = "P5 65536 65536 255\n";
  constexpr std::uintmax_t raster = std::uintmax_t{1} << 32;
  const gray good = random_gray(9, 4, 255, 3);
  write_file(in / "good.pgm", p5(good));
  write_file(in / "huge.pgm", bytes(header.begin(), header.end()));
  fs::resize_file(in / "huge.pgm", header.size() + raster);
  const bytes stream_start = joined({p5(good), bytes(header.begin(), header.end())});
  write_file(scratch.path / "stream.pgm", stream_start);
  fs::resize_file(scratch.path / "stream.pgm", stream_start.size() + raster);
  run_options options;
  options.memory_limit = 256LL << 20;
  const std::string no_memory = std::strerror(ENOMEM);

  const run_result files =
      run({"-q", "-j", "1", "-t", "out", "in/huge.pgm", "in/good.pgm"}, options);
  EXPECT_EQ(files.status, 1);
  EXPECT_EQ(files.err, "vemdo-batch: in/huge.pgm: " + no_memory + "\n");
  EXPECT_FALSE(fs::exists(out / "huge.pgm"));
  EXPECT_EQ(read_file(out / "good.pgm"), p5(reference_of(good)));

  options.binary_out = true;
  options.stdin_file = scratch.path / "stream.pgm";
  const run_result stream = run({"-j", "1", "-"}, options);
  EXPECT_EQ(stream.status, 1);
  EXPECT_EQ(stream.err, "vemdo-batch: standard input: picture 2: " + no_memory + "\n");
  EXPECT_TRUE(bytes(stream.out.begin(), stream.out.end()) == p5(reference_of(good)));
}

// A closed standard input is no empty stream, nor an empty list of names: as
// cat and netpbm's filters do, the run fails with one line rather than succeed
// with no pictures.
TEST_F(Batch, ClosedStandardInputIsAnError) {
  const std::vector<std::vector<std::string>> reading_input = {
      {"--format=pgm", "-"}, {"--format=raw", "-"}, {"--files0-from=-", "-t", "out"}};
  for (const auto &args : reading_input) {
    run_options options;
    options.wrapper = {"/bin/bash", "-c", R"(exec "$0" "$@" <&-)"};
    const run_result r = run(args, options);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "vemdo-batch: standard input: " + std::string(std::strerror(EBADF)) + "\n")
        << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
}

#endif

} // namespace
