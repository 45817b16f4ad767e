// What the end-to-end tests of the program share: a scratch working directory,
// the program run in it, and the table of what the output name may be before a
// run (the portable rows in program_test.cpp, the POSIX ones in
// program_posix_test.cpp).
#pragma once

#include "reference_median.h"
#include "run_program.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline const char *const input_name = "vemdo-noise.256";
inline const char *const output_name = "result_vemdo.256";
inline const char *const is_input = "is the same file as vemdo-noise.256";

// Starts the program in its own directory `work`, beside which its standard output
// and error are captured, so that the directory holds only what the program left.
// What a case changed outside its scratch directory, it undoes in `undo`.
class Program : public ::testing::Test {
protected:
  scratch_dir scratch;
  fs::path work = scratch.path / "work";
  std::vector<std::function<void()>> undo;

  void SetUp() override { fs::create_directory(work); }
  void TearDown() override {
    for (auto step = undo.rbegin(); step != undo.rend(); ++step) {
      (*step)();
    }
  }

  fs::path input() const { return work / input_name; }
  fs::path output() const { return work / output_name; }

  run_result run(const run_options &options = {}, const fs::path &capture = {}) const {
    return run_program(VEMDO_LAUNCHER,
                       runnable_program(VEMDO_PROGRAM, options.unprivileged, scratch.path), work,
                       capture.empty() ? scratch.path : capture, options);
  }
};

inline void expect_silent_success(const run_result &r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

inline const raw_image &case_input() {
  static const raw_image picture = random_picture(21);
  return picture;
}

inline const bytes &filtered() {
  static const bytes result = as_bytes(reference_result(case_input()));
  return result;
}

inline const bytes &old_result() {
  static const bytes result(picture_size, 0x42);
  return result;
}

// What the output name may already be, and what a run must then leave. Every
// case starts with the same input; `elsewhere` is a directory beside `work`. An
// arrangement that cannot be made here calls GTEST_SKIP with the reason.
struct case_setup {
  fs::path work;
  fs::path elsewhere;
  run_options options;
  std::vector<std::function<void()>> &undo;
  run_result result;      // what the run gave, for the check
  bool to_stdout = false; // the output name leads to standard output
};

struct output_case {
  std::string name;
  std::function<void(case_setup &setup)> arrange;
  std::string reason; // empty: the run succeeds; else the reason its one line gives
  std::function<void(const case_setup &setup)> check;
  const char *skip = nullptr; // why the case cannot exist on this system, if it cannot
};

inline void PrintTo(const output_case &c, std::ostream *os) { *os << c.name; }

class ProgramOutput : public Program, public ::testing::WithParamInterface<output_case> {};

inline void old_result_kept(const case_setup &setup) {
  EXPECT_EQ(read_file(setup.work / output_name), old_result());
}
