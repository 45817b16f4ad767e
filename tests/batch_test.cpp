// vemdo-batch, the real program, in a scratch directory holding "in" (the
// pictures) and "out" (the target directory). Every result is checked against
// the per-pixel reference, which is what a vemdo run on that picture gives.
// Cases only Windows can make are in batch_test_windows.cpp.
#include "batch_fixture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST_F(Batch, FiltersADirectorySilently) {
  const pictures inputs = make_pictures(20, in);

  const run_result r = run(arguments(inputs));

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expect_results(out, inputs);
}

TEST_F(Batch, ReportsEachFailureAndGoesOn) {
  pictures good = make_pictures(6, in);
  // A short picture is no failure: it is zero-filled, as vemdo does.
  good["short.256"] = bytes(1000, 0x7F);
  write_file(in / "short.256", good["short.256"]);
  fs::create_directory(in / "directory.256");
  write_file(in / "blocked.256", as_bytes(random_picture(99)));
  fs::create_directory(out / "blocked.256");

  std::vector<std::string> args = arguments(good);
  args.insert(args.end(), {"in/missing.256", "in/directory.256", "in/blocked.256"});
  args.insert(args.begin(), {"-j", "3"});
  // One call at a time: strerror may hand back one buffer for every call.
  const std::string missing = std::strerror(ENOENT);
  const std::string directory = std::strerror(EISDIR);
  std::string expected = "vemdo-batch: in/missing.256: " + missing +
                         "\nvemdo-batch: in/directory.256: " + directory +
                         "\nvemdo-batch: out/blocked.256: " + directory + "\n";
#ifndef _WIN32
  // A name's control characters are shown as escapes, so a report stays one
  // line; and a name that holds ": " is quoted, so that it reads as one name.
  args.emplace_back("in/new\nline\x1b[2J.256");
  expected += "vemdo-batch: 'in/new'$'\\n''line'$'\\033''[2J.256': " + missing + "\n";
  const std::string colon = "in/x: " + missing;
  args.push_back(colon);
  expected += "vemdo-batch: '" + colon + "': " + missing + "\n";
  args.emplace_back(" lead");
  expected += "vemdo-batch: ' lead': " + missing + "\n";
#endif
  const run_result r = run(args);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sorted_lines(r.err), sorted_lines(expected));
  fs::remove(out / "blocked.256");
  expect_results(out, good);
}

// A run never replaces a result it wrote: the second picture whose result
// leads to the same file is refused, and the first one's result is kept. A
// picture that failed took no name: the next one of that name is written.
// With --sync the clash shows only when the group is put in place, and is
// told in the same words.
TEST_F(Batch, NeverReplacesItsOwnResult) {
  for (const char *directory : {"a", "b", "c"}) {
    fs::create_directories(in / directory);
  }
  const bytes first = as_bytes(random_picture(7));
  write_file(in / "a" / "x.256", first);
  write_file(in / "b" / "x.256", as_bytes(random_picture(8)));
  const bytes other = as_bytes(random_picture(9));
  write_file(in / "c" / "y.256", other);

  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "--sync" : "without --sync");
    fs::remove_all(out);
    fs::create_directory(out);
    std::vector<std::string> args = {
        "-j",         "1",          "-t",         "out",       "in/missing/y.256",
        "in/a/x.256", "in/b/x.256", "in/c/y.256", "in/a/x.256"};
    if (sync) {
      args.insert(args.begin(), "--sync");
    }

    const run_result r = run(args);

    EXPECT_EQ(r.status, 1);
    std::string expected = "vemdo-batch: in/missing/y.256: ";
    expected += std::strerror(ENOENT);
    expected += '\n';
    for (const char *input : {"in/b/x.256", "in/a/x.256"}) {
      expected += "vemdo-batch: ";
      expected += input;
      expected +=
          ": not written: out/x.256 leads to the result of an earlier picture of this run\n";
    }
    EXPECT_EQ(r.err, expected);
    expect_results(out, {{"x.256", first}, {"y.256", other}});
  }
}

struct same_file_case {
  std::string name;
  std::string first;  // the picture in in/x
  std::string second; // the picture in in/y
  // How messages show in/y/<second> and out/<second>: quoted where a blank ends it.
  std::string second_input_shown;
  std::string second_output_shown;
};

void PrintTo(const same_file_case &c, std::ostream *os) { *os << c.name; }

class BatchSameFile : public Batch, public ::testing::WithParamInterface<same_file_case> {};

// Two names that Windows takes for one file (a trailing dot or blank dropped,
// case folded, in ASCII or not) reach x's result: the second picture is
// refused, and x's result kept. Linux's file systems keep them apart: both
// are written.
TEST_P(BatchSameFile, RefusesTheSecondOnWindows) {
  const same_file_case &c = GetParam();
  fs::create_directories(in / "x");
  fs::create_directories(in / "y");
  const bytes first = as_bytes(random_picture(43));
  const bytes second = as_bytes(random_picture(44));
  write_file(in / "x" / fs::u8path(c.first), first);
  write_file(in / "y" / fs::u8path(c.second), second);

  const run_result r = run({"-j", "1", "-t", "out", "in/x/" + c.first, "in/y/" + c.second});

  if (on_windows) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vemdo-batch: " + c.second_input_shown +
                         ": not written: " + c.second_output_shown +
                         " leads to the result of an earlier picture of this run\n");
    expect_results(out, {{c.first, first}});
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_results(out, {{c.first, first}, {c.second, second}});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, BatchSameFile,
    ::testing::Values(same_file_case{"TrailingDot", "a.256", "a.256.", "in/y/a.256.", "out/a.256."},
                      same_file_case{"TrailingBlank", "a.256", "a.256 ", "'in/y/a.256 '",
                                     "'out/a.256 '"},
                      same_file_case{"AsciiCase", "a.256", "A.256", "in/y/A.256", "out/A.256"},
                      same_file_case{"AccentedCase", "\xc3\xa9.256", "\xc3\x89.256",
                                     "in/y/\xc3\x89.256", "out/\xc3\x89.256"}),
    [](const auto &test) { return test.param.name; });

// Two workers on names that lead to one result at the same moment: for each
// pair, one is written and the other refused, never both written.
TEST_F(Batch, ClashingWorkersWriteOneOfEach) {
  constexpr int pairs = 200;
  fs::create_directories(in / "x");
  fs::create_directories(in / "y");
  const bytes one = as_bytes(random_picture(41));
  const bytes two = as_bytes(random_picture(42));
  std::vector<std::string> args = {"-j", "4", "-t", "out"};
  for (int k = 0; k < pairs; ++k) {
    const std::string name = "p" + std::to_string(k) + ".256";
    if (k == 0) {
      write_file(in / "x" / name, one);
      write_file(in / "y" / name, two);
    } else {
      fs::create_hard_link(in / "x" / "p0.256", in / "x" / name);
      fs::create_hard_link(in / "y" / "p0.256", in / "y" / name);
    }
    args.insert(args.end(), {"in/x/" + name, "in/y/" + name});
  }

  const run_result r = run(args);

  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = sorted_lines(r.err);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(pairs));
  const bytes filtered_one = as_bytes(reference_result(picture_of(one)));
  const bytes filtered_two = as_bytes(reference_result(picture_of(two)));
  for (int k = 0; k < pairs; ++k) {
    const std::string name = "p" + std::to_string(k) + ".256";
    const bytes result = read_file(out / name);
    EXPECT_TRUE(result == filtered_one || result == filtered_two) << name;
    // The refused one is the other picture of the pair.
    std::string refused = "vemdo-batch: in/";
    refused += result == filtered_one ? "y/" : "x/";
    refused.append(name).append(": not written: out/").append(name);
    EXPECT_TRUE(std::find_if(lines.begin(), lines.end(),
                             [&](const std::string &line) {
                               return line.rfind(refused, 0) == 0;
                             }) != lines.end())
        << refused;
  }
  EXPECT_EQ(static_cast<std::size_t>(
                std::distance(fs::directory_iterator(out), fs::directory_iterator())),
            static_cast<std::size_t>(pairs));
}

// A name longer than the program's own buffers reaches the system whole,
// never cut to one that fits (which would name the directory "in"). POSIX refuses
// it as too long; Windows drops the repeated separators and reads in/a.256,
// where long paths are enabled, as Wine has them.
TEST_F(Batch, TakesALongNameWhole) {
  const std::string name = "in/" + std::string(4200, '/') + "a.256";
  const bytes picture = as_bytes(random_picture(10));
  write_file(in / "a.256", picture);

  const run_result r = run({"-t", "out", name});

#ifdef _WIN32
  EXPECT_EQ(r.status, 0) << r.err;
  expect_results(out, {{"a.256", picture}});
#else
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemdo-batch: " + name + ": " + std::strerror(ENAMETOOLONG) + "\n");
  EXPECT_TRUE(fs::is_empty(out));
#endif
}

// Each result would be its own input: every picture is refused, none touched.
TEST_F(Batch, RefusesATargetThatIsTheInputDirectory) {
  const pictures inputs = make_pictures(3, in);
  std::vector<std::string> args = arguments(inputs);
  args[1] = "in";

  const run_result r = run(args);

  EXPECT_EQ(r.status, 1);
  std::string expected;
  for (const auto &picture : inputs) {
    const std::string name = "in/" + picture.first;
    expected += "vemdo-batch: " + name;
    expected += ": is the same file as " + name + "\n";
    EXPECT_EQ(read_file(in / picture.first), picture.second);
  }
  EXPECT_EQ(sorted_lines(r.err), sorted_lines(expected));
}

// Any name a file may have passes through the command line and through a
// NUL-separated list, from a file or from standard input; UTF-8 names (as
// find -print0 writes them) too.
TEST_F(Batch, TakesAnyNames) {
#ifdef _WIN32
  const std::vector<std::string> names = {"with space.256", "-dash.256", "caf\xc3\xa9.256",
                                          "\xe6\x97\xa5\xe6\x9c\xac.256"};
#else
  const std::vector<std::string> names = {"with space.256",  "new\nline.256",
                                          "-dash.256",       "tab\tand 'quote'.256",
                                          "caf\xc3\xa9.256", "\xe6\x97\xa5\xe6\x9c\xac.256"};
#endif
  pictures inputs;
  std::string list;
  std::vector<std::string> args = {"-t", "out"};
  for (const std::string &name : names) {
    inputs[name] = as_bytes(random_picture(static_cast<unsigned>(30 + inputs.size())));
    write_file(in / fs::u8path(name), inputs[name]);
    list += "in/" + name + '\0';
    args.push_back("in/" + name);
  }
  write_file(scratch.path / "list", bytes(list.begin(), list.end()));

  const run_result given = run(args);
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err, "");
  expect_results(out, inputs);

  fs::remove_all(out);
  fs::create_directory(out);
  const run_result from_file = run({"--files0-from=list", "-t", "out"});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.err, "");
  expect_results(out, inputs);

  fs::remove_all(out);
  fs::create_directory(out);
  run_options from_stdin;
  from_stdin.stdin_file = scratch.path / "list";
  const run_result piped = run({"--target-directory", "out", "--files0-from", "-"}, from_stdin);
  EXPECT_EQ(piped.status, 0) << piped.err;
  expect_results(out, inputs);
}

TEST_F(Batch, OneJobAndFourGiveTheSameBytes) {
  const pictures inputs = make_pictures(60, in, 40);
  fs::create_directory(scratch.path / "out4");

  std::vector<std::string> args = arguments(inputs);
  args.insert(args.begin(), "-j1");
  EXPECT_EQ(run(args).status, 0);
  args[0] = "--jobs=4";
  args[2] = "out4";
  EXPECT_EQ(run(args).status, 0);

  expect_results(out, inputs);
  for (const auto &picture : inputs) {
    EXPECT_EQ(read_file(out / picture.first), read_file(scratch.path / "out4" / picture.first));
  }
}

// A name as a message shows it, for the names these cases use: bare when it
// holds only shell-safe characters (on Windows a backslash too), else in
// quotes with a newline as '$'\n''.
std::string shown(const std::string &name) {
  const std::string safe = std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789%+,-./@]_") +
                           (on_windows ? "\\" : "");
  if (!name.empty() && name.find_first_not_of(safe) == std::string::npos) {
    return name;
  }
  std::string text = "'";
  for (const char c : name) {
    text += c == '\n' ? "'$'\\n''" : std::string(1, c);
  }
  return text + "'";
}

// With --parents, DIR in any form a user may give it gets each picture under
// its own path: two pictures of one base name in two directories both land.
// A path that would leave DIR is refused, and the message shows DIR as given.
TEST_P(BatchTarget, TakesAnyFormOfDirWithParents) {
  const target_case &c = GetParam();
  if (c.skip != nullptr) {
    GTEST_SKIP() << c.skip;
  }
  fs::create_directories(in / "d1");
  fs::create_directories(in / "d2");
  const bytes one = as_bytes(random_picture(51));
  const bytes two = as_bytes(random_picture(52));
  write_file(in / "d1" / "a.256", one);
  write_file(in / "d2" / "a.256", two);
  const std::string target = c.target(out);

  const run_result r =
      run({"--parents", "-t", target, "in/d1/a.256", "./in/d2//a.256", "in/../in/d1/a.256"});

  EXPECT_EQ(r.status, 1);
  const bool ends_in_separator = target.back() == '/' || (on_windows && target.back() == '\\');
  EXPECT_EQ(r.err, "vemdo-batch: in/../in/d1/a.256: not written: with --parents, '..' would put "
                   "its result outside " +
                       shown(target + (ends_in_separator ? "" : "/")) + "\n");
  expect_results(out / "in" / "d1", {{"a.256", one}});
  expect_results(out / "in" / "d2", {{"a.256", two}});
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BatchTarget,
    ::testing::Values(
        target_case{"Relative", [](const fs::path &) { return std::string("out"); }},
        target_case{"TrailingSlash", [](const fs::path &) { return std::string("out/"); }},
        target_case{"Absolute", [](const fs::path &out) { return out.generic_u8string(); }},
        // A link the user names is followed, as any name is; a newline shows as \n.
        target_case{"NewlineLink",
                    [](const fs::path &out) {
                      std::string name = "new\nline";
                      fs::create_directory_symlink("out", out.parent_path() / name);
                      return name;
                    },
                    on_windows ? "Windows names have no newline" : nullptr}),
    [](const auto &test) { return test.param.name; });

// With --parents, a link in the place of a directory under DIR is never
// entered: the picture is refused, and nothing lands where the link leads.
TEST_F(Batch, ParentsNeverEnterALink) {
  const fs::path elsewhere = scratch.path / "elsewhere";
  fs::create_directory(elsewhere);
  std::error_code error;
  fs::create_directory_symlink(elsewhere, out / "in", error);
  if (error || !fs::is_symlink(out / "in")) {
    GTEST_SKIP() << "no link to a directory can be made here: " << error.message();
  }
  write_file(in / "a.256", as_bytes(random_picture(53)));

  const run_result r = run({"--parents", "-t", "out", "in/a.256"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemdo-batch: out/in: is a symbolic link, which is not followed\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

struct usage_case {
  std::string name;
  std::vector<std::string> args;
};

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

class BatchUsage : public Batch, public ::testing::WithParamInterface<usage_case> {};

// One line that says what is wrong and how the command goes; nothing written.
TEST_P(BatchUsage, SaysHowAndExitsTwo) {
  write_file(in / "a.256", as_bytes(random_picture(5)));

  const run_result r = run(GetParam().args);

  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vemdo-batch: ", 0), 0U) << r.err;
  EXPECT_NE(r.err.find("usage: vemdo-batch [OPTION]... -t DIR FILE..."), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_TRUE(fs::is_empty(out));
}

// The parser's table is in batch_parts_test.cpp; here one word getopt refuses
// and one problem found once the options are read, end to end.
INSTANTIATE_TEST_SUITE_P(Errors, BatchUsage,
                         ::testing::Values(usage_case{"UnknownOption",
                                                      {"-x", "-t", "out", "in/a.256"}},
                                           usage_case{"NoTarget", {"in/a.256"}}),
                         [](const auto &test) { return test.param.name; });

TEST_F(Batch, HelpAndVersionGoToStandardOutput) {
  const run_result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: vemdo-batch [OPTION]... -t DIR FILE...\n", 0), 0U);
  const run_result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vemdo-batch " VEMDO_VERSION "\n");
}

// With standard output closed, --help and --version have nowhere to go: status
// 1 and one line, as for any standard output that cannot be written.
TEST_F(Batch, HelpAndVersionFailWithStandardOutputClosed) {
  if (on_windows) {
    GTEST_SKIP() << "needs a shell to close standard output";
  }
  run_options options;
  options.wrapper = {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"};
  for (const char *option : {"--help", "--version"}) {
    const run_result r = run({option}, options);
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, std::string("vemdo-batch: standard output: ") + std::strerror(EBADF) + "\n")
        << option;
  }
}

// The progress line is for a person at a terminal: with standard error a file,
// a run of over a second writes nothing there. Here a result that is a FIFO,
// read only after a second and a half, makes the run that long.
TEST_F(Batch, ShowsNoProgressWhenStandardErrorIsAFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a FIFO to hold the run";
#else
  const pictures inputs = make_pictures(4, in);
  ASSERT_EQ(mkfifo((out / "p0.256").c_str(), 0600), 0) << std::strerror(errno);
  run_options options;
  bytes through_fifo;
  options.while_running = [&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    through_fifo = read_file(out / "p0.256");
  };

  const run_result r = run(arguments(inputs), options);

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(through_fifo, as_bytes(reference_result(picture_of(inputs.at("p0.256")))));
#endif
}

// SIGINT in the middle of a run: no new picture is started, those in flight
// are finished, and the process ends by the signal. Every result there is
// whole and right, and no temporary file is left.
TEST_F(Batch, InterruptLeavesOnlyWholeResults) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  constexpr int count = 3000;
  const std::set<std::string> inputs = linked_pictures(as_bytes(random_picture(3)), "p", count);
  std::string list;
  for (int k = 0; k < count; ++k) {
    list += "in/p" + std::to_string(k) + ".256" + '\0';
  }
  write_file(scratch.path / "list", bytes(list.begin(), list.end()));
  run_options options;
  bool sent = false;
  options.while_running = [&](int pid) {
    // Once some results are there, the run is under way.
    for (int tries = 0; tries < 20000 && !sent; ++tries) {
      if (std::distance(fs::directory_iterator(out), fs::directory_iterator()) >= 10) {
        sent = kill(pid, SIGINT) == 0;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };

  const run_result r = run({"-j", "2", "--files0-from", "list", "-t", "out"}, options);

  ASSERT_TRUE(sent);
  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << ": " << r.err;
  EXPECT_EQ(r.err, "");
  const auto done = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(out), fs::directory_iterator()));
  EXPECT_LT(done, inputs.size()) << "the run ended before the signal";
  // What is there is whole and right, and nothing else is.
  const bytes expected = as_bytes(reference_result(random_picture(3)));
  for (const auto &entry : fs::directory_iterator(out)) {
    ASSERT_EQ(inputs.count(entry.path().filename().string()), 1U) << entry.path();
    EXPECT_EQ(read_file(entry.path()), expected) << entry.path();
  }
#endif
}

#ifndef _WIN32
// Standard error closed: a worker's message must not land in the result
// another worker is writing, which could take its number.
TEST_F(Batch, ClosedStandardErrorTakesNoResult) {
  constexpr int count = 300;
  const std::set<std::string> inputs = linked_pictures(as_bytes(random_picture(11)), "g", count);
  std::vector<std::string> args = {"-j", "2", "-t", "out"};
  for (int k = 0; k < count; ++k) {
    args.insert(args.end(),
                {"in/g" + std::to_string(k) + ".256", "in/missing" + std::to_string(k) + ".256"});
  }
  run_options options;
  options.close_stderr = true;

  // The workers' timing decides whether a message meets a result: a few runs.
  const bytes expected = as_bytes(reference_result(random_picture(11)));
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(out);
    fs::create_directory(out);
    EXPECT_EQ(run(args, options).status, 1);
    for (const std::string &name : inputs) {
      ASSERT_EQ(read_file(out / name), expected) << name;
    }
  }
}

// A run limited in processes runs as a user of its own, whom no other process
// (another test's, run meanwhile as nobody) counts against; that user must be
// able to write `out` and read the rest.
void open_to_user(const fs::path &scratch, const fs::path &out, run_options &options,
                  unsigned user) {
  options.unprivileged = true;
  options.user = user;
  ASSERT_EQ(chown(out.c_str(), user, user), 0) << std::strerror(errno);
  fs::permissions(scratch, fs::perms::all);
}

class BatchThreads : public Batch, public ::testing::WithParamInterface<int> {};

// With fewer threads than jobs to be had, the run does its pictures with the
// threads it got; with none at all (a limit of one process), with the one it
// has.
TEST_P(BatchThreads, MakesDoWithWhatItGets) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run as another user under a limit of processes";
  }
  if (GetParam() == 1 && !std::string(VEMDO_LAUNCHER).empty()) {
    GTEST_SKIP() << "an emulator needs threads of its own";
  }
  const pictures inputs = make_pictures(40, in);
  run_options options;
  open_to_user(scratch.path, out, options, 60000 + static_cast<unsigned>(GetParam()));
  options.process_limit = GetParam();
  // LeakSanitizer, in a sanitized build, needs a thread of its own to look.
  options.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<std::string> args = arguments(inputs);
  args.insert(args.begin(), {"-j", "64"});

  const run_result r = run(args, options);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_results(out, inputs);
}

INSTANTIATE_TEST_SUITE_P(ProcessLimits, BatchThreads, ::testing::Values(4, 1));

// Whether the process has ended (and waits to be reaped): its state in
// /proc/PID/stat, after the name in parentheses, is Z.
bool has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(") ");
  return name_end == std::string::npos || line.at(name_end + 2) == 'Z';
}

// Waits up to `limit` for the process to end; kills it if it has not.
bool ends_within(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (has_ended(pid)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  return false;
}

class BatchWaitingForNames : public Batch, public ::testing::WithParamInterface<int> {};

// An interrupt while the run waits for names from a list that does not end (a
// pipe, a FIFO): nothing is in flight, and the run ends by the signal at once
// (a stuck run is killed after three seconds, and fails the test), also when
// it has no thread but its first, which must then wait for names itself.
TEST_P(BatchWaitingForNames, EndsAtOnceWhenInterrupted) {
  const int process_limit = GetParam();
  run_options options;
  if (process_limit >= 0) {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root, to run as another user under a limit of processes";
    }
    if (!std::string(VEMDO_LAUNCHER).empty()) {
      GTEST_SKIP() << "an emulator needs threads of its own";
    }
    open_to_user(scratch.path, out, options, 60010 + static_cast<unsigned>(process_limit));
    options.process_limit = process_limit;
    options.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  }
  const pictures inputs = make_pictures(3, in);
  const fs::path list = scratch.path / "list";
  ASSERT_EQ(mkfifo(list.c_str(), 0644), 0) << std::strerror(errno);
  options.stdin_file = list;
  bool ended = false;
  options.while_running = [&](int pid) {
    // Opening the FIFO waits for the program to open it too.
    const int writer = open(list.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    for (const auto &picture : inputs) {
      const std::string name = "in/" + picture.first + '\0';
      ASSERT_EQ(write(writer, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    }
    for (int tries = 0; tries < 10000 && !fs::exists(out / "p2.256"); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGINT);
    ended = ends_within(pid, std::chrono::seconds(3));
    close(writer);
  };

  const run_result r = run({"-q", "-j", "2", "--files0-from=-", "-t", "out"}, options);

  EXPECT_TRUE(ended) << "still waiting three seconds after the interrupt";
  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << ": " << r.err;
  expect_results(out, inputs);
}

INSTANTIATE_TEST_SUITE_P(Limits, BatchWaitingForNames, ::testing::Values(-1, 1),
                         [](const auto &test) {
                           return test.param < 0 ? std::string("NoLimit")
                                                 : "ProcessLimit" + std::to_string(test.param);
                         });

// A second interrupt ends the run at once, even while a result is being
// written (held here by strace, for seconds): that result is not finished.
TEST_F(Batch, SecondInterruptEndsAtOnce) {
  run_options options;
  if (!hold_writes(options, std::chrono::seconds(5))) {
    GTEST_SKIP() << "needs strace (Debian: strace) to hold the write";
  }
  const pictures inputs = make_pictures(1, in);
  bool ended = false;
  options.while_running = [&](int pid) {
    int program = 0;
    // The temporary file shows once the write has begun.
    for (int tries = 0; tries < 10000; ++tries) {
      if (!fs::is_empty(out) && (program = traced_program(pid)) > 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(program, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(program, SIGINT);
    // The program itself; strace goes on until its hold of the write ends.
    ended = ends_within(program, std::chrono::seconds(3));
  };

  const run_result r = run({"-q", "-t", "out", "in/p0.256"}, options);

  EXPECT_TRUE(ended) << "the second interrupt did not end the run";
  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << ": " << r.err;
  EXPECT_FALSE(fs::exists(out / "p0.256"));
}

// With few descriptors, the pictures that cannot get one fail with the
// system's reason, and only that.
TEST_F(Batch, SaysWhenDescriptorsRunOut) {
  if (under_address_sanitizer) {
    GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
  }
  const pictures inputs = make_pictures(40, in);
  std::vector<std::string> args = arguments(inputs);
  args.insert(args.begin(), {"-q", "-j", "8"});
  const std::string reason = std::string(": ") + std::strerror(EMFILE);
  // Which pictures meet the limit depends on the workers' timing: a few limits.
  for (int limit = 5; limit <= 9; ++limit) {
    for (const auto &picture : inputs) {
      write_file(out / picture.first, bytes(10, 0x42));
    }
    run_options options;
    options.file_limit = limit;

    const run_result r = run(args, options);

    for (const std::string &line : sorted_lines(r.err)) {
      EXPECT_TRUE(line.size() > reason.size() &&
                  line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
          << "with " << limit << " descriptors: " << line;
    }
    EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  }
}

// Mounts a file system of its own: a test that changes the machine (see
// tests/CMakeLists.txt).
using MachineBatch = Batch;

// On a directory whose file system tells no case apart, two names that differ
// only in case lead to one file: the second picture is refused.
TEST_F(MachineBatch, KnowsACaseInsensitiveDirectory) {
  const fs::path image = scratch.path / "casefold.img";
  const fs::path mounted = scratch.path / "mnt";
  fs::create_directory(mounted);
  const std::string make = "truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -O casefold '" +
                           image.string() + "' && mount -o loop '" + image.string() + "' '" +
                           mounted.string() + "' 2>/dev/null";
  if (geteuid() != 0 || std::system((make + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs root, mkfs.ext4 and a kernel with ext4's casefold to mount one";
  }
  const std::string folded = "mkdir '" + (mounted / "out").string() + "' && chattr +F '" +
                             (mounted / "out").string() + "'";
  const bool made = std::system(folded.c_str()) == 0;
  fs::create_directories(in / "x");
  fs::create_directories(in / "y");
  const bytes first = as_bytes(random_picture(12));
  write_file(in / "x" / "a.256", first);
  write_file(in / "y" / "A.256", as_bytes(random_picture(13)));

  const run_result r =
      made ? run({"-j", "1", "-t", (mounted / "out").string(), "in/x/a.256", "in/y/A.256"})
           : run_result{};
  const bytes kept = made ? read_file(mounted / "out" / "a.256") : bytes{};
  EXPECT_EQ(std::system(("umount '" + mounted.string() + "'").c_str()), 0);

  ASSERT_TRUE(made) << "chattr +F failed on a casefold file system";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in/y/A.256: not written: "), std::string::npos) << r.err;
  EXPECT_EQ(kept, as_bytes(reference_result(picture_of(first))));
}

// An interrupt while a result goes straight into a FIFO whose reader is slow:
// that result is finished before the run ends by the signal.
TEST_F(Batch, InterruptFinishesADirectWrite) {
  const pictures inputs = make_pictures(1, in);
  const fs::path fifo = out / "p0.256";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Filled to all but 4 KiB, the FIFO takes only the start of the picture.
  const int reader = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 4096);
  const std::string filler(static_cast<std::size_t>(capacity - 4096), 'f');
  ASSERT_EQ(write(reader, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  std::string through;
  run_options options;
  options.while_running = [&](int pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[65536];
    for (std::size_t wanted = filler.size() + picture_size; through.size() < wanted;) {
      // This side writes too, so no end of file comes: a pause is the end.
      pollfd ready{reader, POLLIN, 0};
      if (poll(&ready, 1, 3000) != 1) {
        break;
      }
      const ssize_t got = read(reader, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      through.append(buffer, static_cast<std::size_t>(got));
    }
  };

  const run_result r = run({"-q", "-j", "2", "-t", "out", "in/p0.256"}, options);
  close(reader);

  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << ": " << r.err;
  ASSERT_EQ(through.size(), filler.size() + picture_size);
  EXPECT_EQ(bytes(through.begin() + static_cast<std::ptrdiff_t>(filler.size()), through.end()),
            as_bytes(reference_result(picture_of(inputs.at("p0.256")))));
}

// Standard error a FIFO that nobody reads: workers stuck on a message, and
// an interrupt still ends the run at once.
TEST_F(Batch, InterruptEndsARunStuckOnItsMessages) {
  std::string list;
  for (int k = 0; k < 20000; ++k) {
    list += "in/missing" + std::to_string(k) + ".256" + '\0';
  }
  write_file(scratch.path / "list", bytes(list.begin(), list.end()));
  // The run's standard error, which it opens once this side is open.
  ASSERT_EQ(mkfifo((capture / "stderr").c_str(), 0600), 0) << std::strerror(errno);
  bool ended = false;
  run_options options;
  options.while_running = [&](int pid) {
    const int unread = open((capture / "stderr").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    kill(pid, SIGINT);
    ended = ends_within(pid, std::chrono::seconds(3));
    close(unread);
    // What the run wrote there is not wanted; a plain file is read in its place.
    fs::remove(capture / "stderr");
    write_file(capture / "stderr", {});
  };

  const run_result r = run({"-q", "-j", "2", "--files0-from=list", "-t", "out"}, options);

  EXPECT_TRUE(ended) << "still running three seconds after the interrupt";
  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status;
}

// Root runs in a directory that another user controls. The target directory
// is opened once: swapped for a link meanwhile, it still gets every result,
// and the link's target none.
TEST_F(Batch, TargetIsOpenedOnce) {
  const pictures inputs = make_pictures(2, in);
  const fs::path slow = in / "slow.256";
  ASSERT_EQ(mkfifo(slow.c_str(), 0644), 0) << std::strerror(errno);
  const fs::path held = scratch.path / "nob";
  const fs::path target = held / "t";
  const fs::path private_directory = scratch.path / "private";
  fs::create_directories(target);
  fs::create_directory(private_directory);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(held.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }
  const bytes late = as_bytes(random_picture(77));
  run_options options;
  options.while_running = [&](int) {
    for (int tries = 0; tries < 10000 && !fs::exists(target / "p0.256"); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // As the other user would: the run now waits at the FIFO.
    fs::rename(target, held / "t.old");
    fs::create_directory_symlink(private_directory, target);
    write_file(slow, late);
  };

  const run_result r =
      run({"-q", "-j", "1", "-t", "nob/t", "in/p0.256", "in/slow.256", "in/p1.256"}, options);

  EXPECT_EQ(r.status, 0) << r.err;
  pictures expected = inputs;
  expected["slow.256"] = late;
  expect_results(held / "t.old", expected);
  EXPECT_TRUE(fs::is_empty(private_directory));
}

// What a list may hold that is no picture's name: an empty name, a name too
// long for the system, and a last name with no NUL after it.
TEST_F(Batch, TakesTheListAsItComes) {
  const pictures inputs = make_pictures(2, in);
  const std::string too_long = "in/" + std::string(5000, 'n') + ".256";
  const std::string list = std::string("in/p0.256") + '\0' + '\0' + too_long + '\0' + "in/p1.256";
  write_file(scratch.path / "list", bytes(list.begin(), list.end()));

  const run_result r = run({"--files0-from=list", "-t", "out"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sorted_lines(r.err),
            sorted_lines("vemdo-batch: list:2: invalid zero-length file name\nvemdo-batch: "
                         "list:3: name starting " +
                         too_long.substr(0, 64) + ": " + std::strerror(ENAMETOOLONG) + "\n"));
  expect_results(out, inputs);
}

// A listed name longer than any path is refused as too long once it passes
// that length, by its place in the list and its first bytes: the rest is
// skipped to its end unkept, in a run whose memory is far smaller than the
// name, the names after it are taken as they are, and no part of it is ever
// taken for a name of its own.
TEST_F(Batch, RefusesAListedNameLongerThanAnyPath) {
  if (under_address_sanitizer || under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  if (on_windows || !std::string(VEMDO_LAUNCHER).empty()) {
    GTEST_SKIP() << "needs a limit of the program's own address space";
  }
  constexpr long long memory_limit = 64LL << 20;
  const pictures inputs = make_pictures(2, in);
  // Past the limit, and with a '/' and a picture's name near its end, which a
  // name cut short would leave as a name of its own.
  std::string list = "in/p0.256";
  list += '\0';
  list += std::string(memory_limit, 'x') + "/in/p1.256";
  list += '\0';
  list += "in/p1.256";
  write_file(scratch.path / "list", bytes(list.begin(), list.end()));
  run_options options;
  options.memory_limit = memory_limit;

  const run_result r = run({"-q", "-j", "1", "--files0-from=list", "-t", "out"}, options);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemdo-batch: list:2: name starting " + std::string(64, 'x') + ": " +
                       std::strerror(ENAMETOOLONG) + "\n");
  expect_results(out, inputs);
}

struct setup_failure_case {
  std::string name;
  std::vector<std::string> args;
  std::string message; // the one line on standard error
};

void PrintTo(const setup_failure_case &c, std::ostream *os) { *os << c.name; }

class BatchSetup : public Batch, public ::testing::WithParamInterface<setup_failure_case> {};

// A target that is no directory, or a list that cannot be read: one line, exit
// 1, nothing written.
TEST_P(BatchSetup, FailsOnceAndWritesNothing) {
  write_file(in / "a.256", as_bytes(random_picture(3)));
  fs::create_directory(scratch.path / "directory-list");

  const run_result r = run(GetParam().args);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_TRUE(fs::is_empty(out));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BatchSetup,
    ::testing::Values(
        setup_failure_case{"TargetIsAFile",
                           {"-t", "in/a.256", "in/a.256"},
                           "vemdo-batch: in/a.256: " + std::string(std::strerror(ENOTDIR)) + "\n"},
        setup_failure_case{"TargetMissing",
                           {"-t", "nowhere", "in/a.256"},
                           "vemdo-batch: nowhere: " + std::string(std::strerror(ENOENT)) + "\n"},
        setup_failure_case{"ListMissing",
                           {"--files0-from=nolist", "-t", "out"},
                           "vemdo-batch: nolist: " + std::string(std::strerror(ENOENT)) + "\n"},
        setup_failure_case{"ListUnreadable",
                           {"--files0-from=directory-list", "-t", "out"},
                           "vemdo-batch: directory-list: " + std::string(std::strerror(EISDIR)) +
                               "\n"}),
    [](const auto &test) { return test.param.name; });

// On a terminal the progress line stays on one row, fits the terminal's width
// even when narrow, and is cleared at the end. A FIFO result read only after
// a second and a half makes the run that long.
TEST_F(Batch, ProgressLineFitsTheTerminal) {
  for (const int columns : {80, 20}) {
    const pictures inputs = make_pictures(4, in);
    fs::remove_all(out);
    fs::create_directory(out);
    ASSERT_EQ(mkfifo((out / "p0.256").c_str(), 0600), 0) << std::strerror(errno);
    run_options options;
    options.terminal_columns = columns;
    options.while_running = [&](int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      read_file(out / "p0.256");
    };

    const run_result r = run(arguments(inputs), options);

    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.err.empty()) << "no progress line";
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << "the line moved down a row: " << r.err;
    std::vector<std::string> shown;
    std::istringstream redraws(r.err);
    for (std::string piece; std::getline(redraws, piece, '\r');) {
      EXPECT_LT(piece.size(), static_cast<std::size_t>(columns)) << piece;
      if (!piece.empty()) {
        shown.push_back(piece);
      }
    }
    ASSERT_GE(shown.size(), 2U);
    // The last piece is the blank that clears the line; the one before, text.
    EXPECT_EQ(shown.back().find_first_not_of(' '), std::string::npos) << shown.back();
    EXPECT_EQ(r.err.back(), '\r');
    const std::string text = shown[shown.size() - 2];
    EXPECT_NE(text.find("/4"), std::string::npos) << text;
    if (columns == 80) {
      EXPECT_EQ(text.rfind("vemdo-batch: ", 0), 0U) << text;
    }
  }
}

// Sets a file's modification time, to the nanosecond, through a link.
void set_time(const fs::path &path, long long seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path << ": " << std::strerror(errno);
}

struct update_case {
  std::string name;
  bool parents;
  // Puts the input in/a.256 and the result (or what stands in its place)
  // under out, given the input's picture and an old result's bytes.
  std::function<void(const fs::path &scratch, const bytes &input, const bytes &old)> setup;
  enum { skipped, filtered, fails } outcome;
  std::string message; // for `fails`, after "vemdo-batch: "
};

// --update skips a picture whose result, as the write would reach it, is a
// regular file no older than the picture, to the nanosecond (cp -u's rule);
// every other picture is filtered as without it, refusals and all.
TEST_F(Batch, UpdateSkipsOnlyAResultNoOlderThanItsPicture) {
  // A picture changed at `at` + 0.5 s, and results at times around it.
  constexpr long long at = 1700000000;
  constexpr long half = 500000000;
  constexpr long long decades = 30LL * 365 * 24 * 3600;
  auto picture = [](const fs::path &s, const bytes &input, long long seconds, long nanoseconds) {
    write_file(s / "in" / "a.256", input);
    set_time(s / "in" / "a.256", seconds, nanoseconds);
  };
  auto result = [](const fs::path &file, const bytes &old, long long seconds, long nanoseconds) {
    write_file(file, old);
    set_time(file, seconds, nanoseconds);
  };
  const std::vector<update_case> cases = {
      {"Missing", false,
       [&](const fs::path &s, const bytes &input, const bytes &) { picture(s, input, at, half); },
       update_case::filtered, ""},
      {"Newer", false,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         result(s / "out" / "a.256", old, at + 1, 0);
       },
       update_case::skipped, ""},
      {"SameToTheNanosecond", false,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         result(s / "out" / "a.256", old, at, half);
       },
       update_case::skipped, ""},
      {"OlderByANanosecond", false,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         result(s / "out" / "a.256", old, at, half - 1);
       },
       update_case::filtered, ""},
      {"ResultInTheFuture", false,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         result(s / "out" / "a.256", old, at + decades, 0);
       },
       update_case::skipped, ""},
      {"PictureInTheFuture", false,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at + decades, 0);
         result(s / "out" / "a.256", old, at + 1, 0);
       },
       update_case::filtered, ""},
      // A link is judged by the file it leads to, which the write would replace.
      {"LinkToANewerFile", false,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         result(s / "kept.256", old, at + 1, 0);
         fs::create_symlink("../kept.256", s / "out" / "a.256");
       },
       update_case::skipped, ""},
      {"LinkToAnOlderFile", false,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         result(s / "kept.256", old, at, 0);
         fs::create_symlink("../kept.256", s / "out" / "a.256");
       },
       update_case::filtered, ""},
      {"LinkToNothing", false,
       [&](const fs::path &s, const bytes &input, const bytes &) {
         picture(s, input, at, half);
         fs::create_symlink("../made.256", s / "out" / "a.256");
       },
       update_case::filtered, ""},
      // No file but a regular one is up to date; the write then says why not.
      {"Directory", false,
       [&](const fs::path &s, const bytes &input, const bytes &) {
         picture(s, input, at, half);
         fs::create_directory(s / "out" / "a.256");
         set_time(s / "out" / "a.256", at + 1, 0);
       },
       update_case::fails, std::string("out/a.256: ") + std::strerror(EISDIR)},
      {"TheInputItself", false,
       [&](const fs::path &s, const bytes &input, const bytes &) {
         picture(s, input, at, half);
         fs::create_hard_link(s / "in" / "a.256", s / "out" / "a.256");
       },
       update_case::fails, "out/a.256: is the same file as in/a.256"},
      {"ParentsNewer", true,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         fs::create_directory(s / "out" / "in");
         result(s / "out" / "in" / "a.256", old, at + 1, 0);
       },
       update_case::skipped, ""},
      {"ParentsOlder", true,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         fs::create_directory(s / "out" / "in");
         result(s / "out" / "in" / "a.256", old, at, 0);
       },
       update_case::filtered, ""},
      {"ParentsDirectoryMissing", true,
       [&](const fs::path &s, const bytes &input, const bytes &) { picture(s, input, at, half); },
       update_case::filtered, ""},
      // A link in a directory's place is not followed to a newer result.
      {"ParentsThroughALink", true,
       [&](const fs::path &s, const bytes &input, const bytes &old) {
         picture(s, input, at, half);
         fs::create_directory(s / "elsewhere");
         result(s / "elsewhere" / "a.256", old, at + 1, 0);
         fs::create_directory_symlink("../elsewhere", s / "out" / "in");
       },
       update_case::fails, "out/in: is a symbolic link, which is not followed"},
  };
  const bytes input = as_bytes(random_picture(70));
  const bytes old(10, 0x42);
  const bytes filtered = as_bytes(reference_result(random_picture(70)));
  for (const update_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *directory : {"in", "out", "elsewhere", "kept.256", "made.256"}) {
      fs::remove_all(scratch.path / directory);
    }
    fs::create_directory(in);
    fs::create_directory(out);
    c.setup(scratch.path, input, old);
    const fs::path written = out / (c.parents ? "in/a.256" : "a.256");
    const auto before = fs::exists(written) ? fs::last_write_time(written) : fs::file_time_type{};

    std::vector<std::string> args = {"-u", "-t", "out", "in/a.256"};
    if (c.parents) {
      args.insert(args.begin(), "--parents");
    }
    const run_result r = run(args);

    if (c.outcome == update_case::fails) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vemdo-batch: " + c.message + "\n");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.outcome == update_case::skipped) {
      // Nothing written: the old bytes, and the old time.
      EXPECT_EQ(read_file(written), old);
      EXPECT_EQ(fs::last_write_time(written), before);
    } else {
      EXPECT_EQ(read_file(written), filtered);
    }
  }
  // Without -u, a result no older than its picture is replaced all the same.
  fs::remove_all(out);
  fs::create_directory(out);
  write_file(out / "a.256", old);
  set_time(out / "a.256", at + decades, 0);
  EXPECT_EQ(run({"-t", "out", "in/a.256"}).status, 0);
  EXPECT_EQ(read_file(out / "a.256"), filtered);
}

// A skipped picture was never this run's result: a second picture of the
// same base name is still refused, as without --update.
TEST_F(Batch, UpdateStillRefusesTheRunsOwnResult) {
  fs::create_directories(in / "x");
  fs::create_directories(in / "y");
  write_file(in / "x" / "a.256", as_bytes(random_picture(71)));
  write_file(in / "y" / "a.256", as_bytes(random_picture(72)));

  const run_result r = run({"-u", "-j", "1", "-t", "out", "in/x/a.256", "in/y/a.256"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemdo-batch: in/y/a.256: not written: out/a.256 leads to the result of an "
                   "earlier picture of this run\n");
  expect_results(out, {{"a.256", as_bytes(random_picture(71))}});
}

// --parents: each result under DIR keeps its picture's directories, made as
// needed; pictures of one base name in several directories are all written.
TEST_F(Batch, KeepsTheTreeWithParents) {
  pictures inputs;
  std::vector<std::string> args = {"--parents", "-t", "out"};
  unsigned seed = 60;
  for (const char *directory : {"day1", "day2", "day2/late"}) {
    fs::create_directories(in / directory);
    for (const char *name : {"frame_0001.256", "frame_0002.256"}) {
      const std::string path = std::string("in/") + directory + "/" + name;
      inputs[path] = as_bytes(random_picture(seed++));
      write_file(scratch.path / path, inputs[path]);
      args.push_back(path);
    }
  }
  // A leading ./ is dropped; an absolute name keeps its path without the /.
  args.back() = "./" + args.back();
  const fs::path absolute = scratch.path / "in" / "day1" / "frame_0002.256";
  args.push_back(absolute.string());

  const run_result r = run(args);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const auto &picture : inputs) {
    EXPECT_EQ(read_file(out / picture.first),
              as_bytes(reference_result(picture_of(picture.second))))
        << picture.first;
  }
  EXPECT_EQ(read_file(out / absolute.relative_path()),
            as_bytes(reference_result(picture_of(inputs.at("in/day1/frame_0002.256")))));
}

// New directories under DIR are made as mkdir makes them: the umask applies.
TEST_F(Batch, MakesDirectoriesAsMkdirDoes) {
  fs::create_directories(in / "day1");
  write_file(in / "day1" / "a.256", as_bytes(random_picture(70)));
  run_options options;
  options.umask = 027;

  const run_result r = run({"--parents", "-t", "out", "in/day1/a.256"}, options);

  EXPECT_EQ(r.status, 0) << r.err;
  struct stat status {};
  ASSERT_EQ(stat((out / "in" / "day1").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750U);
}

// What --parents refuses: a name that would leave DIR, and a link or a file in
// place of a directory under DIR, which is never followed. The other pictures
// are written.
TEST_F(Batch, RefusesWhatWouldLeaveTheTarget) {
  const fs::path elsewhere = scratch.path / "elsewhere";
  fs::create_directories(in / "a");
  fs::create_directories(in / "b");
  fs::create_directories(in / "c");
  fs::create_directory(elsewhere);
  for (const char *name : {"a/x.256", "b/x.256", "c/x.256"}) {
    write_file(in / name, as_bytes(random_picture(80)));
  }
  fs::create_directories(out / "in");
  fs::create_directory_symlink(elsewhere, out / "in" / "b");
  write_file(out / "in" / "c", bytes(3, 0));

  const run_result r = run({"--parents", "-t", "out", "in/a/../a/x.256", "in/b/x.256", "in/c/x.256",
                            "in/nowhere/deep/x.256", "in/a/x.256"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sorted_lines(r.err),
            sorted_lines("vemdo-batch: in/a/../a/x.256: not written: with --parents, '..' would "
                         "put its result outside out/\n"
                         "vemdo-batch: out/in/b: is a symbolic link, which is not followed\n"
                         "vemdo-batch: out/in/c: " +
                         std::string(std::strerror(ENOTDIR)) +
                         "\nvemdo-batch: in/nowhere/deep/x.256: " + std::strerror(ENOENT) + "\n"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::exists(out / "in" / "a" / "x.256"));
  // A picture that could not be read leaves no directory behind.
  EXPECT_FALSE(fs::exists(out / "in" / "nowhere"));
}

// Root runs --parents in a tree that nobody owns, and nobody swaps a
// directory under DIR for a link while the run waits: the link is refused,
// the run is never led out of DIR.
TEST_F(Batch, ParentsNeverFollowASwappedLink) {
  const fs::path private_directory = scratch.path / "private";
  fs::create_directory(private_directory);
  fs::create_directories(in / "d");
  write_file(in / "d" / "a.256", as_bytes(random_picture(90)));
  write_file(in / "d" / "b.256", as_bytes(random_picture(91)));
  const fs::path slow = in / "slow.256";
  ASSERT_EQ(mkfifo(slow.c_str(), 0644), 0) << std::strerror(errno);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }
  run_options options;
  options.while_running = [&](int) {
    for (int tries = 0; tries < 10000 && !fs::exists(out / "in" / "d" / "a.256"); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fs::rename(out / "in" / "d", out / "in" / "d.old");
    fs::create_directory_symlink(private_directory, out / "in" / "d");
    write_file(slow, as_bytes(random_picture(92)));
  };

  const run_result r =
      run({"-q", "-j", "1", "--parents", "-t", "out", "in/d/a.256", "in/slow.256", "in/d/b.256"},
          options);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemdo-batch: out/in/d: is a symbolic link, which is not followed\n");
  EXPECT_TRUE(fs::is_empty(private_directory));
  EXPECT_TRUE(fs::exists(out / "in" / "d.old" / "a.256"));
}
#endif

} // namespace
