// The real program, started in a scratch working directory.
#include "reference_median.h"
#include "run_program.h"
#include "test_support.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char *const input_name = "vemdo-noise.256";
const char *const output_name = "result_vemdo.256";

// Starts the program in its own folder `work`, beside which its standard output
// and error are captured, so that the folder holds only what the program left.
class Program : public ::testing::Test {
protected:
  scratch_dir scratch;
  fs::path work = scratch.path / "work";

  void SetUp() override { fs::create_directory(work); }

  fs::path input() const { return work / input_name; }
  fs::path output() const { return work / output_name; }

  run_result run(const run_options &options = {}, const fs::path &capture = {}) const {
    fs::path program = VEMDO_PROGRAM;
    if (options.unprivileged) {
      // The build folder may be closed to other users (under /root, say); a
      // copy beside the scratch folder is not.
      const fs::path copy = scratch.path / program.filename();
      fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
      program = copy;
    }
    return run_program(VEMDO_LAUNCHER, program, work, capture.empty() ? scratch.path : capture,
                       options);
  }
};

// Temporary files the program may have left in a folder.
std::vector<std::string> leftovers(const fs::path &folder) {
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

void expect_silent_success(const run_result &r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Program, FiltersSilentlyAndKeepsFrameAndInput) {
  const raw_image noisy = random_picture(11);
  write_file(input(), as_bytes(noisy));

  expect_silent_success(run());

  const bytes result = read_file(output());
  EXPECT_EQ(result, as_bytes(reference_result(noisy)));
  ASSERT_EQ(result.size(), picture_size);
  for (int y = 0; y < picture_side; ++y) {
    for (int x = 0; x < picture_side; ++x) {
      if (on_frame(y, x)) {
        const auto k = static_cast<std::size_t>(y * picture_side + x);
        ASSERT_EQ(result[k], noisy[k]) << "frame pixel (" << y << ", " << x << ")";
      }
    }
  }
  EXPECT_EQ(read_file(input()), as_bytes(noisy));
  // Nothing else is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
}

TEST_F(Program, IgnoresArgumentsAndEnvironment) {
  write_file(input(), as_bytes(random_picture(12)));
  expect_silent_success(run());
  const bytes plain = read_file(output());

  run_options odd;
  odd.args = {"--help", "-o", "elsewhere.256", "vemdo-noise.256"};
  odd.env = {"PATH=/nonexistent", "LANG=de_DE.UTF-8", "TMPDIR=/nonexistent"};
  expect_silent_success(run(odd));
  EXPECT_EQ(read_file(output()), plain);
  EXPECT_FALSE(fs::exists(work / "elsewhere.256"));
}

TEST_F(Program, SecondRunReplacesTheFirstWithTheSameBytes) {
  write_file(input(), as_bytes(random_picture(13)));
  expect_silent_success(run());
  const bytes first = read_file(output());

  write_file(output(), bytes(100000, 0x55));
  expect_silent_success(run());
  EXPECT_EQ(read_file(output()), first);
}

class ProgramInputLength : public Program, public ::testing::WithParamInterface<std::size_t> {};

// Short input is zero-filled, long input is cut: both run as if the picture
// were exactly those 65,536 bytes.
TEST_P(ProgramInputLength, FiltersThePictureItHolds) {
  const bytes all = as_bytes(random_picture(14));
  bytes content = all;
  content.resize(GetParam(), 0xC3);
  write_file(input(), content);

  expect_silent_success(run());

  raw_image picture{};
  std::copy_n(content.begin(), std::min(content.size(), picture_size), picture.begin());
  EXPECT_EQ(read_file(output()), as_bytes(reference_result(picture)));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ProgramInputLength,
                         ::testing::Values(std::size_t{0}, std::size_t{1000}, picture_size - 1,
                                           picture_size + 1, 2 * picture_size));

struct failure_case {
  std::string name;
  const char *file; // the file the message must name
  int error;
  bool output_kept; // an output file from before must not be touched
  void (*arrange)(const fs::path &work);
  const char *skip = nullptr; // why the case cannot exist on this system, if it cannot
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class ProgramFailure : public Program, public ::testing::WithParamInterface<failure_case> {};

// One line on standard error naming the file and the system's reason, exit 1.
TEST_P(ProgramFailure, ReportsOnceAndExitsOne) {
  const failure_case &c = GetParam();
  if (c.skip != nullptr) {
    GTEST_SKIP() << c.skip;
  }
  c.arrange(work);
  const bool had_output = fs::is_regular_file(output());
  const bytes output_before = had_output ? read_file(output()) : bytes{};

  const run_result r = run();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("vemdo: ") + c.file + ": " + std::strerror(c.error) + "\n");
  if (c.output_kept) {
    EXPECT_EQ(had_output, fs::exists(output()));
    if (had_output) {
      EXPECT_EQ(read_file(output()), output_before);
    }
  }
}

void write_input(const fs::path &work) {
  write_file(work / input_name, as_bytes(random_picture(15)));
}

const failure_case failure_cases[] = {
    {"InputMissing", input_name, ENOENT, true, [](const fs::path &) {}},
    {"InputMissingOutputKept", input_name, ENOENT, true,
     [](const fs::path &work) { write_file(work / output_name, bytes(10, 0x42)); }},
    {"InputIsFolder", input_name, folder_error, true,
     [](const fs::path &work) {
       fs::create_directory(work / input_name);
       write_file(work / output_name, bytes(10, 0x42));
     }},
    {"OutputIsFolder", output_name, folder_error, false,
     [](const fs::path &work) {
       write_input(work);
       fs::create_directory(work / output_name);
     }},
    {"OutputDiskFull", output_name, ENOSPC, false,
     [](const fs::path &work) {
       write_input(work);
       fs::create_symlink("/dev/full", work / output_name);
     },
     no_dev_full},
};

INSTANTIATE_TEST_SUITE_P(Files, ProgramFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto &test) { return test.param.name; });

// What the output name may already be, and what a run must then leave. Every
// case starts with the same input; `elsewhere` is a folder beside `work`.
struct output_case {
  std::string name;
  void (*arrange)(const fs::path &work, const fs::path &elsewhere, run_options &options);
  std::string reason; // empty: the run succeeds; else the reason its one line gives
  void (*check)(const fs::path &work, const fs::path &elsewhere);
  const char *skip = nullptr; // why the case cannot exist on this system, if it cannot
};

void PrintTo(const output_case &c, std::ostream *os) { *os << c.name; }

const raw_image &case_input() {
  static const raw_image picture = random_picture(21);
  return picture;
}

const bytes &filtered() {
  static const bytes result = as_bytes(reference_result(case_input()));
  return result;
}

const bytes old_result(picture_size, 0x42);

const char *const is_input = "is the same file as vemdo-noise.256";

class ProgramOutput : public Program, public ::testing::WithParamInterface<output_case> {};

TEST_P(ProgramOutput, ReplacesWholeOrNotAtAll) {
  const output_case &c = GetParam();
  if (c.skip != nullptr) {
    GTEST_SKIP() << c.skip;
  }
  const fs::path elsewhere = scratch.path / "elsewhere";
  fs::create_directory(elsewhere);
  write_file(input(), as_bytes(case_input()));
  run_options options;
  c.arrange(work, elsewhere, options);

  const run_result r = run(options);

  if (c.reason.empty()) {
    expect_silent_success(r);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("vemdo: ") + output_name + ": " + c.reason + "\n");
  }
  EXPECT_EQ(read_file(input()), as_bytes(case_input()));
  EXPECT_EQ(leftovers(work), std::vector<std::string>{});
  EXPECT_EQ(leftovers(elsewhere), std::vector<std::string>{});
  c.check(work, elsewhere);
}

void old_result_kept(const fs::path &work, const fs::path & /*elsewhere*/) {
  EXPECT_EQ(read_file(work / output_name), old_result);
}

const output_case output_cases[] = {
    {"HardLinkToInput",
     [](const fs::path &work, const fs::path &, run_options &) {
       fs::create_hard_link(work / input_name, work / output_name);
     },
     is_input,
     [](const fs::path &work, const fs::path &) {
       EXPECT_TRUE(fs::equivalent(work / input_name, work / output_name));
     }},
    {"SymlinkToInput",
     [](const fs::path &work, const fs::path &, run_options &) {
       fs::create_symlink(input_name, work / output_name);
     },
     is_input,
     [](const fs::path &work, const fs::path &) {
       EXPECT_TRUE(fs::is_symlink(work / output_name));
     },
     no_posix},
    // As after `cp -al`: the other name keeps the old picture.
    {"HardLinkElsewhere",
     [](const fs::path &work, const fs::path &elsewhere, run_options &) {
       write_file(elsewhere / "old.256", old_result);
       fs::create_hard_link(elsewhere / "old.256", work / output_name);
     },
     "",
     [](const fs::path &work, const fs::path &elsewhere) {
       EXPECT_EQ(read_file(work / output_name), filtered());
       EXPECT_EQ(read_file(elsewhere / "old.256"), old_result);
     }},
    {"PermissionBitsKept",
     [](const fs::path &work, const fs::path &, run_options &) {
       write_file(work / output_name, old_result);
       fs::permissions(work / output_name,
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
     },
     "",
     [](const fs::path &work, const fs::path &) {
       EXPECT_EQ(read_file(work / output_name), filtered());
       EXPECT_EQ(fs::status(work / output_name).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
     },
     no_posix},
    // The link's target is replaced in its own folder; the link stays a link.
    {"SymlinkElsewhere",
     [](const fs::path &work, const fs::path &elsewhere, run_options &) {
       write_file(elsewhere / "target.256", old_result);
       fs::create_symlink(fs::path("..") / "elsewhere" / "target.256", work / output_name);
     },
     "",
     [](const fs::path &work, const fs::path &elsewhere) {
       EXPECT_TRUE(fs::is_symlink(work / output_name));
       EXPECT_EQ(read_file(elsewhere / "target.256"), filtered());
     },
     no_posix},
    {"DanglingSymlinkCreatesItsTarget",
     [](const fs::path &work, const fs::path &elsewhere, run_options &) {
       fs::create_symlink(elsewhere / "new.256", work / output_name);
     },
     "",
     [](const fs::path &work, const fs::path &elsewhere) {
       EXPECT_TRUE(fs::is_symlink(work / output_name));
       EXPECT_EQ(read_file(elsewhere / "new.256"), filtered());
     },
     no_posix},
    // A device is written through, never renamed over.
    {"DeviceWrittenThrough",
     [](const fs::path &work, const fs::path &, run_options &) {
       fs::create_symlink("/dev/null", work / output_name);
     },
     "",
     [](const fs::path &work, const fs::path &) {
       EXPECT_TRUE(fs::is_symlink(work / output_name));
       EXPECT_TRUE(fs::is_character_file("/dev/null"));
     },
     no_posix},
    // The write fails halfway: the old result must stay whole.
    {"FileSizeLimit",
     [](const fs::path &work, const fs::path &, run_options &options) {
       write_file(work / output_name, old_result);
       options.file_size_limit = static_cast<long long>(picture_size / 2);
     },
     std::strerror(EFBIG), old_result_kept, no_posix},
    // Run as an unprivileged user even when the tests run as root, who may write anything.
    {"ReadOnlyOldResult",
     [](const fs::path &work, const fs::path &, run_options &options) {
       write_file(work / output_name, old_result);
       fs::permissions(work / output_name,
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       fs::permissions(work, fs::perms::all);
       fs::permissions(work.parent_path(), fs::perms::all);
       options.unprivileged = true;
     },
     std::strerror(EACCES),
     [](const fs::path &work, const fs::path &elsewhere) {
       old_result_kept(work, elsewhere);
       fs::permissions(work / output_name, fs::perms::owner_write, fs::perm_options::add);
     }},
};

INSTANTIATE_TEST_SUITE_P(Outputs, ProgramOutput, ::testing::ValuesIn(output_cases),
                         [](const auto &test) { return test.param.name; });

// A reader that takes one byte and leaves: the write must fail with a message,
// not end the program through SIGPIPE.
TEST_F(Program, ReportsAPipeWhoseReaderLeaves) {
#ifndef __linux__
  GTEST_SKIP() << "needs a FIFO whose buffer is smaller than a picture (Linux's F_SETPIPE_SZ)";
#else
  write_file(input(), as_bytes(case_input()));
  ASSERT_EQ(mkfifo(output().c_str(), 0600), 0) << std::strerror(errno);
  // Open first, without waiting for a writer, so the program's open does not block.
  const int reader = open(output().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  constexpr int small_pipe = 4096;
  ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, small_pipe), small_pipe);
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  std::thread leaver([reader] {
    // Until the program has opened its end, a read finds no writer and returns 0.
    char byte = 0;
    for (int tries = 0; tries < 10000 && read(reader, &byte, 1) != 1; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(reader);
  });

  const run_result r = run();
  leaver.join();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("vemdo: ") + output_name + ": " + std::strerror(EPIPE) + "\n");
  EXPECT_TRUE(fs::is_fifo(output()));
  EXPECT_EQ(leftovers(work), std::vector<std::string>{});
#endif
}

// Runs that overlap in one folder: each that succeeds leaves a whole result,
// and none leaves a temporary file.
TEST_F(Program, ConcurrentRunsLeaveOneWholeResult) {
  write_file(input(), as_bytes(case_input()));
  constexpr int runners = 4;
  constexpr int runs_each = 5;
  std::vector<std::vector<run_result>> results(runners);
  std::vector<std::thread> threads;
  for (int t = 0; t < runners; ++t) {
    const fs::path capture = scratch.path / ("capture-" + std::to_string(t));
    fs::create_directory(capture);
    threads.emplace_back([this, capture, &mine = results[static_cast<std::size_t>(t)]] {
      for (int k = 0; k < runs_each; ++k) {
        mine.push_back(run({}, capture));
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (const auto &mine : results) {
    for (const auto &r : mine) {
      expect_silent_success(r);
    }
  }
  EXPECT_EQ(read_file(output()), filtered());
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
}

} // namespace
