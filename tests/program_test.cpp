// The real program, started in a scratch working directory: what every system
// shares. The POSIX-only cases are in program_posix_test.cpp.
#include "program_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST_F(Program, FiltersSilentlyAndKeepsFrameAndInput) {
  const raw_image noisy = random_picture(11);
  write_file(input(), as_bytes(noisy));

  expect_silent_success(run());

  // The reference keeps the frame as it was: the whole file compares.
  EXPECT_EQ(read_file(output()), as_bytes(reference_result(noisy)));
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

  EXPECT_EQ(read_file(output()), as_bytes(reference_result(picture_of(content))));
}

// The reader's table of lengths is in raw_image_test.cpp; here one short and
// one long file, end to end.
INSTANTIATE_TEST_SUITE_P(Lengths, ProgramInputLength,
                         ::testing::Values(std::size_t{1000}, 2 * picture_size));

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
    {"InputIsDirectory", input_name, EISDIR, true,
     [](const fs::path &work) {
       fs::create_directory(work / input_name);
       write_file(work / output_name, bytes(10, 0x42));
     }},
    {"OutputIsDirectory", output_name, EISDIR, false,
     [](const fs::path &work) {
       write_input(work);
       fs::create_directory(work / output_name);
     }},
    // A link whose target would be in a directory that does not exist.
    {"OutputInMissingDirectory", output_name, ENOENT, false,
     [](const fs::path &work) {
       write_input(work);
       fs::create_symlink("missing/new.256", work / output_name);
     },
     no_posix},
    {"OutputDiskFull", output_name, ENOSPC, false,
     [](const fs::path &work) {
       write_input(work);
       fs::create_symlink("/dev/full", work / output_name);
     },
     no_dev_full},
};

INSTANTIATE_TEST_SUITE_P(Files, ProgramFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto &test) { return test.param.name; });

TEST_P(ProgramOutput, ReplacesWholeOrNotAtAll) {
  const output_case &c = GetParam();
  if (c.skip != nullptr) {
    GTEST_SKIP() << c.skip;
  }
  case_setup setup{work, scratch.path / "elsewhere", {}, undo, {}};
  fs::create_directory(setup.elsewhere);
  write_file(input(), as_bytes(case_input()));
  c.arrange(setup);
  if (IsSkipped()) {
    return;
  }

  setup.result = run(setup.options);
  const run_result &r = setup.result;

  if (c.reason.empty()) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    if (!setup.to_stdout) {
      EXPECT_EQ(r.out, "");
    }
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("vemdo: ") + output_name + ": " + c.reason + "\n");
  }
  EXPECT_EQ(read_file(input()), as_bytes(case_input()));
  EXPECT_EQ(leftovers(work), std::vector<std::string>{});
  EXPECT_EQ(leftovers(setup.elsewhere), std::vector<std::string>{});
  c.check(setup);
}

const output_case output_cases[] = {
    {"HardLinkToInput",
     [](case_setup &s) { fs::create_hard_link(s.work / input_name, s.work / output_name); },
     is_input,
     [](const case_setup &s) {
       EXPECT_TRUE(fs::equivalent(s.work / input_name, s.work / output_name));
     }},
    // As after `cp -al`: the other name keeps the old picture.
    {"HardLinkElsewhere",
     [](case_setup &s) {
       write_file(s.elsewhere / "old.256", old_result());
       fs::create_hard_link(s.elsewhere / "old.256", s.work / output_name);
     },
     "",
     [](const case_setup &s) {
       EXPECT_EQ(read_file(s.work / output_name), filtered());
       EXPECT_EQ(read_file(s.elsewhere / "old.256"), old_result());
     }},
    // Run as an unprivileged user even when the tests run as root, who may write anything.
    {"ReadOnlyOldResult",
     [](case_setup &s) {
       write_file(s.work / output_name, old_result());
       fs::permissions(s.work / output_name,
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       fs::permissions(s.work, fs::perms::all);
       fs::permissions(s.work.parent_path(), fs::perms::all);
       s.options.unprivileged = true;
     },
     std::strerror(EACCES),
     [](const case_setup &s) {
       old_result_kept(s);
       fs::permissions(s.work / output_name, fs::perms::owner_write, fs::perm_options::add);
     }},
};

INSTANTIATE_TEST_SUITE_P(Outputs, ProgramOutput, ::testing::ValuesIn(output_cases),
                         [](const auto &test) { return test.param.name; });

// Runs that overlap in one directory: each that succeeds leaves a whole result,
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
