// vemdo-batch --sync, the real program: its results are those of a run
// without it, byte for byte; a flush that fails fails the pictures it covers
// and puts none of them in place; an interrupt while results wait for their
// flush leaves no temporary file. Faults come from strace's injection.
#include "batch_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const fs::path strace_program = "/usr/bin/strace";

// Files in `directory` named as the replacement names its temporary files.
int temporary_files(const fs::path &directory) {
  int found = 0;
  for (const auto &entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    found += name.rfind("vemdo-", 0) == 0 && entry.path().extension() == ".tmp" ? 1 : 0;
  }
  return found;
}

// Has the program run under strace with `rules` (-e arguments) applied.
void under_strace(run_options &options, const std::vector<std::string> &rules) {
  options.wrapper = {strace_program.string(), "-f", "-o", "/dev/null"};
  for (const std::string &rule : rules) {
    options.wrapper.push_back("-e");
    options.wrapper.push_back(rule);
  }
  options.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
}

bool has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(") ");
  return name_end == std::string::npos || line.at(name_end + 2) == 'Z';
}

using BatchSync = Batch;

// More pictures than a group holds, in two directories (--parents), some
// replacing old results, with one worker and with several: every result is
// the filter's, and nothing else is left.
TEST_F(BatchSync, WritesWhatARunWithoutItWrites) {
  for (const char *jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(in);
    fs::remove_all(out);
    fs::create_directories(in / "a");
    fs::create_directories(in / "b");
    fs::create_directories(out / "in" / "a");
    const pictures first = make_pictures(170, in / "a");
    const pictures second = make_pictures(100, in / "b", 500);
    // Old results, to be replaced.
    for (int k = 0; k < 170; k += 3) {
      write_file(out / "in" / "a" / ("p" + std::to_string(k) + ".256"), bytes(10, 7));
    }
    std::vector<std::string> args = {"--sync", "--parents", "-j", jobs, "-t", "out"};
    for (const auto &picture : first) {
      args.push_back("in/a/" + picture.first);
    }
    for (const auto &picture : second) {
      args.push_back("in/b/" + picture.first);
    }

    const run_result r = run(args);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_results(out / "in" / "a", first);
    expect_results(out / "in" / "b", second);
  }
}

// A result that leads to a device is written through; the device's refusal
// of a flush (EINVAL, for /dev/null) is no failure.
TEST_F(BatchSync, WritesThroughToADevice) {
  const pictures inputs = make_pictures(2, in);
  fs::create_symlink("/dev/null", out / "p0.256");

  const run_result r = run({"--sync", "-t", "out", "in/p0.256", "in/p1.256"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out / "p1.256"), as_bytes(reference_result(picture_of(inputs.at("p1.256")))));
}

struct flush_fault {
  const char *call; // the flush that fails
  bool renamed;     // whether the results are in place all the same
};

void PrintTo(const flush_fault &c, std::ostream *os) { *os << c.call; }

class BatchSyncFault : public Batch, public ::testing::WithParamInterface<flush_fault> {};

// The data's flush fails: no picture of the group is put in place, old
// results stay, and each picture is reported once. The directory's flush
// fails: the results are in place, but not known to be durable, and each is
// reported.
TEST_P(BatchSyncFault, FailsEveryPictureItCovers) {
  if (!fs::exists(strace_program)) {
    GTEST_SKIP() << "needs strace (Debian: strace) to make a flush fail";
  }
  const flush_fault fault = GetParam();
  const pictures inputs = make_pictures(5, in);
  const bytes old(100, 42);
  write_file(out / "p1.256", old);
  write_file(out / "p3.256", old);
  run_options options;
  under_strace(options, {std::string("trace=") + fault.call,
                         std::string("inject=") + fault.call + ":error=EIO"});

  const run_result r = run({"--sync", "-q", "-j", "2", "-t", "out", "in/p0.256", "in/p1.256",
                            "in/p2.256", "in/p3.256", "in/p4.256"},
                           options);

  EXPECT_EQ(r.status, 1);
  std::vector<std::string> expected;
  for (const auto &picture : inputs) {
    expected.push_back("vemdo-batch: out/" + picture.first + ": Input/output error");
  }
  EXPECT_EQ(sorted_lines(r.err), expected);
  EXPECT_EQ(temporary_files(out), 0);
  for (const auto &picture : inputs) {
    const fs::path result = out / picture.first;
    if (fault.renamed) {
      EXPECT_EQ(read_file(result), as_bytes(reference_result(picture_of(picture.second))))
          << picture.first;
    } else if (picture.first == "p1.256" || picture.first == "p3.256") {
      EXPECT_EQ(read_file(result), old) << picture.first;
    } else {
      EXPECT_FALSE(fs::exists(result)) << picture.first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flushes, BatchSyncFault,
                         ::testing::Values(flush_fault{"syncfs", false},
                                           flush_fault{"fsync", true}),
                         [](const auto &test) { return std::string(test.param.call); });

class BatchSyncWaiting : public Batch, public ::testing::WithParamInterface<int> {};

// An interrupt while the run waits for names from a FIFO, its results written
// and waiting for their flush: the run removes them and ends by the signal at
// once, leaving no temporary file and no result. With no thread but its first
// (a limit of one process), which takes the interrupts and must not hold them
// while it waits, each result is put in place before the next name is taken.
TEST_P(BatchSyncWaiting, InterruptLeavesNoTemporaryFile) {
  const int process_limit = GetParam();
  run_options options;
  if (process_limit >= 0) {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root, to run as another user under a limit of processes";
    }
    if (!std::string(VEMDO_LAUNCHER).empty()) {
      GTEST_SKIP() << "an emulator needs threads of its own";
    }
    options.unprivileged = true;
    options.user = 60020 + static_cast<unsigned>(process_limit);
    ASSERT_EQ(chown(out.c_str(), options.user, options.user), 0) << std::strerror(errno);
    fs::permissions(scratch.path, fs::perms::all);
    options.process_limit = process_limit;
    options.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  }
  const pictures inputs = make_pictures(3, in);
  const fs::path list = scratch.path / "list";
  ASSERT_EQ(mkfifo(list.c_str(), 0644), 0) << std::strerror(errno);
  options.stdin_file = list;
  bool waiting = false;
  bool ended = false;
  options.while_running = [&](int pid) {
    const int writer = open(list.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    for (const auto &picture : inputs) {
      const std::string name = "in/" + picture.first + '\0';
      ASSERT_EQ(write(writer, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    }
    for (int tries = 0; tries < 10000 && !waiting; ++tries) {
      waiting = process_limit < 0 ? temporary_files(out) == 3 : fs::exists(out / "p2.256");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGINT);
    for (int tries = 0; tries < 3000 && !ended; ++tries) {
      ended = has_ended(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      kill(pid, SIGKILL);
    }
    close(writer);
  };

  const run_result r = run({"--sync", "-q", "-j", "2", "--files0-from=-", "-t", "out"}, options);

  EXPECT_TRUE(waiting) << "the run never came to wait for names";
  EXPECT_TRUE(ended) << "still waiting three seconds after the interrupt";
  EXPECT_EQ(r.signal, SIGINT) << "status " << r.status << ": " << r.err;
  EXPECT_EQ(temporary_files(out), 0);
  if (process_limit < 0) {
    EXPECT_TRUE(fs::is_empty(out));
  } else {
    expect_results(out, inputs);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, BatchSyncWaiting, ::testing::Values(-1, 1), [](const auto &test) {
  return test.param < 0 ? std::string("NoLimit") : "ProcessLimit" + std::to_string(test.param);
});

} // namespace
