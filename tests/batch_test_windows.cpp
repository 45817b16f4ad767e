// vemdo-batch's cases that only Windows can make: paths in its own forms as
// DIR, names it would change or read as a stream or a device, and drives.
#include "batch_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A drive before a name says where to read it, and its result goes into DIR
// as any other; a result whose name, or a directory's with --parents,
// would be a stream of a file or a device is refused before the picture is
// read. DIR may be a drive alone.
TEST_F(Batch, RefusesAResultThatWouldBeNoFile) {
  const bytes picture = as_bytes(random_picture(12));
  write_file(in / "a.256", picture);
  const std::string stream = " has a ':', which names a stream of a file on this system\n";
  const std::string device = " is a device's name on this system\n";

  const std::string dots =
      " is made of dots and blanks, which this system drops from a name's end\n";

  const run_result plain =
      run({"-t", "out", "C:in/a.256", "in/a.256:s", "in/nul.256", "in/CONOUT$"});

  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(
      sorted_lines(plain.err),
      sorted_lines("vemdo-batch: 'in/a.256:s': not written: its result's name 'a.256:s'" + stream +
                   "vemdo-batch: in/nul.256: not written: its result's name nul.256" + device +
                   "vemdo-batch: 'in/CONOUT$': not written: its result's name 'CONOUT$'" + device));
  expect_results(out, {{"a.256", picture}});

  fs::remove_all(out);
  fs::create_directory(out);
  // "in/.. /a.256" would be DIR/a.256 and "in/.. /.. /a.256" outside DIR.
  const run_result parents = run(
      {"--parents", "-t", "out", "C:in/a.256", "in:x/a.256", "in/aux/a.256", "in/.. /.. /a.256"});

  EXPECT_EQ(parents.status, 1);
  EXPECT_EQ(sorted_lines(parents.err),
            sorted_lines(
                "vemdo-batch: 'in:x/a.256': not written: its result's directory 'in:x'" + stream +
                "vemdo-batch: in/aux/a.256: not written: its result's directory aux" + device +
                "vemdo-batch: 'in/.. /.. /a.256': not written: its result's directory '.. '" +
                dots));
  expect_results(out / "in", {{"a.256", picture}});

  // A bare drive as DIR is that drive's working directory, not its root, and
  // a message names a result there as the system would read the name.
  const std::string drive = scratch.path.root_name().u8string();
  const run_result bare = run({"-t", drive, "in/a.256", "in/a.256"});

  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "vemdo-batch: in/a.256: not written: '" + drive +
                          "a.256' leads to the result of an earlier picture of this run\n");
  EXPECT_EQ(read_file(scratch.path / "a.256"), as_bytes(reference_result(picture_of(picture))));
}

// A name whose bytes are no UTF-8 would become another name there;
// a path longer than the system's calls take is refused, never written into
// as a device would be.
TEST_F(Batch, RefusesNamesWindowsWouldChange) {
  const bytes picture = as_bytes(random_picture(14));
  const std::string list = std::string("in/\xff.256") + '\0';
  write_file(scratch.path / "list", bytes(list.begin(), list.end()));
  const run_result odd = run({"--files0-from=list", "-t", "out"});
  EXPECT_EQ(odd.status, 1);
  EXPECT_EQ(odd.err,
            "vemdo-batch: 'in/'$'\\377''.256': " + std::string(std::strerror(EILSEQ)) + "\n");

  std::string deep = "in";
  for (int k = 0; k < 4; ++k) {
    deep += "/" + std::string(50, 'd');
  }
  fs::create_directories(scratch.path / deep);
  const std::string input = deep + "/" + std::string(60, 'n') + ".256";
  write_file(scratch.path / input, picture);
  const run_result long_path = run({"-t", deep, input});
  EXPECT_EQ(long_path.status, 1) << long_path.err;
  EXPECT_EQ(read_file(scratch.path / input), picture);
}

// Forms of a path that Windows alone has, for the --parents case in
// batch_test.cpp.
INSTANTIATE_TEST_SUITE_P(
    WindowsForms, BatchTarget,
    ::testing::Values(
        target_case{"Backslash", [](const fs::path &) { return std::string("out\\"); }},
        target_case{"AbsoluteBackslashes",
                    [](const fs::path &out) { return fs::path(out).make_preferred().u8string(); }},
        target_case{"LongPathForm",
                    [](const fs::path &out) {
                      return "\\\\?\\" + fs::path(out).make_preferred().u8string();
                    }},
        target_case{"DeviceForm",
                    [](const fs::path &out) {
                      return "\\\\.\\" + fs::path(out).make_preferred().u8string() + "\\";
                    }}),
    [](const auto &test) { return test.param.name; });

} // namespace
