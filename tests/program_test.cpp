// The real program, started in a scratch working directory.
#include "reference_median.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char *const input_name = "vemdo-noise.256";
const char *const output_name = "result_vemdo.256";

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string as_text(const bytes &content) { return std::string(content.begin(), content.end()); }

// Starts the program in its own folder `work`, beside which its standard output
// and error are captured, so that the folder holds only what the program left.
class Program : public ::testing::Test {
protected:
  scratch_dir scratch;
  fs::path work = scratch.path / "work";

  void SetUp() override { fs::create_directory(work); }

  fs::path input() const { return work / input_name; }
  fs::path output() const { return work / output_name; }

  run_result run(std::vector<std::string> args = {},
                 std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) const {
    const fs::path out = scratch.path / "stdout";
    const fs::path err = scratch.path / "stderr";
    args.insert(args.begin(), VEMDO_PROGRAM);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (auto &arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (auto &entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
          chdir(work.c_str()) != 0) {
        _exit(127);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    run_result result;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
    result.out = as_text(read_file(out));
    result.err = as_text(read_file(err));
    return result;
  }
};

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

  expect_silent_success(run({"--help", "-o", "elsewhere.256", "vemdo-noise.256"},
                            {"PATH=/nonexistent", "LANG=de_DE.UTF-8", "TMPDIR=/nonexistent"}));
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
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class ProgramFailure : public Program, public ::testing::WithParamInterface<failure_case> {};

// One line on standard error naming the file and the system's reason, exit 1.
TEST_P(ProgramFailure, ReportsOnceAndExitsOne) {
  const failure_case &c = GetParam();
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
    {"InputIsFolder", input_name, EISDIR, true,
     [](const fs::path &work) {
       fs::create_directory(work / input_name);
       write_file(work / output_name, bytes(10, 0x42));
     }},
    {"OutputIsFolder", output_name, EISDIR, false,
     [](const fs::path &work) {
       write_input(work);
       fs::create_directory(work / output_name);
     }},
    {"OutputDiskFull", output_name, ENOSPC, false,
     [](const fs::path &work) {
       write_input(work);
       fs::create_symlink("/dev/full", work / output_name);
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, ProgramFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto &test) { return test.param.name; });

} // namespace
