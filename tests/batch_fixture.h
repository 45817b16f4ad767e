// What vemdo-batch's end-to-end tests share: the real program run in a scratch
// directory holding "in" (the pictures) and "out" (the target directory), its
// results checked against the per-pixel reference, and the forms DIR may take
// with --parents (the portable ones in batch_test.cpp, Windows' own in
// batch_test_windows.cpp).
#pragma once

#include "reference_median.h"
#include "run_program.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Picture names and contents, as a run should see them.
using pictures = std::map<std::string, bytes>;

class Batch : public ::testing::Test {
protected:
  scratch_dir scratch;
  fs::path in = scratch.path / "in";
  fs::path out = scratch.path / "out";
  fs::path capture = scratch.path / "capture";

  void SetUp() override {
    fs::create_directory(in);
    fs::create_directory(out);
    fs::create_directory(capture);
  }

  // `count` pictures p0.256, p1.256, ... in `directory`, with their contents.
  static pictures make_pictures(int count, const fs::path &directory, unsigned seed = 1) {
    pictures made;
    for (int k = 0; k < count; ++k) {
      const std::string name = "p" + std::to_string(k) + ".256";
      made[name] = as_bytes(random_picture(seed + static_cast<unsigned>(k)));
      write_file(directory / name, made[name]);
    }
    return made;
  }

  // One picture in "in" under `count` names, <prefix>0.256 and hard links to
  // it: many pictures at little cost. The names, as a run should see them.
  std::set<std::string> linked_pictures(const bytes &picture, const std::string &prefix,
                                        int count) const {
    std::set<std::string> names;
    for (int k = 0; k < count; ++k) {
      const std::string name = prefix + std::to_string(k) + ".256";
      if (k == 0) {
        write_file(in / name, picture);
      } else {
        fs::create_hard_link(in / (prefix + "0.256"), in / name);
      }
      names.insert(name);
    }
    return names;
  }

  // Runs vemdo-batch in the scratch directory, so that "in" and "out" name the
  // two directories.
  run_result run(std::vector<std::string> args, run_options options = {}) const {
    options.args = std::move(args);
    return run_program(VEMDO_LAUNCHER,
                       runnable_program(VEMDO_BATCH_PROGRAM, options.unprivileged, scratch.path),
                       scratch.path, capture, options);
  }

  // Every file in `out` is the filtered picture of the same name, and there
  // is one for each picture.
  static void expect_results(const fs::path &directory, const pictures &inputs) {
    std::size_t found = 0;
    for (const auto &entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().u8string();
      ASSERT_EQ(inputs.count(name), 1U) << "unexpected file " << name;
      EXPECT_EQ(read_file(entry.path()), as_bytes(reference_result(picture_of(inputs.at(name)))))
          << name;
      ++found;
    }
    EXPECT_EQ(found, inputs.size());
  }

  static std::vector<std::string> arguments(const pictures &inputs) {
    std::vector<std::string> args = {"-t", "out"};
    for (const auto &picture : inputs) {
      args.push_back("in/" + picture.first);
    }
    return args;
  }
};

// The lines of a run's standard error, sorted: workers report in any order.
inline std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct target_case {
  std::string name;
  // DIR as given, leading to `out`.
  std::string (*target)(const fs::path &out);
  const char *skip = nullptr; // why the form cannot exist on this system, if it cannot
};

inline void PrintTo(const target_case &c, std::ostream *os) { *os << c.name; }

class BatchTarget : public Batch, public ::testing::WithParamInterface<target_case> {};
