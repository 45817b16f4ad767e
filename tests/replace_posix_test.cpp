// How a result takes an old file's place on POSIX systems, seen from outside
// while it happens: who may open the new file before it is finished, which
// files a run takes for its own, and where a result written straight through
// ends up. Cases that need root, strace or a file system that reuses inode
// numbers skip with the reason where they lack it.
#include "batch_fixture.h"
#include "reference_median.h"
#include "run_program.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hands the run one more name of its list, through the FIFO it reads.
void send_name(int writer, const std::string &name) {
  const std::string ended = name + '\0';
  ASSERT_EQ(write(writer, ended.data(), ended.size()), static_cast<ssize_t>(ended.size()));
}

// Waits up to some seconds for the run to have made `path`.
void wait_for(const fs::path &path) {
  for (int tries = 0; tries < 10000 && !fs::exists(path); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// A user who watches `directory` and opens, read-only, every temporary file
// made in it, as soon as it is made. A descriptor got that way would read the
// finished result later, whatever mode the file is given afterwards.
class temp_watcher {
public:
  explicit temp_watcher(const fs::path &directory) {
    int ends[2];
    if (pipe(ends) != 0) {
      return;
    }
    pid = fork();
    if (pid == 0) {
      close(ends[0]);
      watch(directory, ends[1]);
    }
    close(ends[1]);
    report = ends[0];
    char ready = 0;
    if (pid < 0 || read(report, &ready, 1) != 1) {
      pid = -1;
    }
  }
  temp_watcher(const temp_watcher &) = delete;
  temp_watcher &operator=(const temp_watcher &) = delete;
  ~temp_watcher() { static_cast<void>(stop()); }

  bool watching() const { return pid > 0; }

  // Ends the watch: how many temporary files the user could open.
  int stop() {
    if (pid <= 0) {
      return -1;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    int opened = 0;
    char byte = 0;
    while (read(report, &byte, 1) == 1) {
      ++opened;
    }
    close(report);
    return opened;
  }

private:
  pid_t pid = -1;
  int report = -1;

  // In the child: one byte on `report` when watching, then one for each file opened.
  [[noreturn]] static void watch(const fs::path &directory, int report) {
    const int events = inotify_init1(IN_CLOEXEC);
    if (events < 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
        setresuid(nobody, nobody, nobody) != 0 ||
        inotify_add_watch(events, directory.c_str(), IN_CREATE) < 0) {
      _exit(1);
    }
    const char ready = 'r';
    if (write(report, &ready, 1) != 1) {
      _exit(1);
    }
    std::vector<int> kept;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t length = read(events, buffer, sizeof buffer);
      if (length <= 0) {
        continue;
      }
      for (ssize_t at = 0; at < length;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.rfind("vemdo-", 0) != 0) {
          continue;
        }
        const int opened = openat(AT_FDCWD, (directory / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (opened >= 0) {
          kept.push_back(opened);
          const char one = 'o';
          if (write(report, &one, 1) != 1) {
            _exit(1);
          }
        }
      }
    }
  }
};

struct program_case {
  const char *name;
  bool batch;
};

void PrintTo(const program_case &c, std::ostream *out) { *out << c.name; }

class ReplaceWatched : public ::testing::TestWithParam<program_case> {};

// Root, with umask 022, replaces results of mode 0600 in a directory others may
// read, while nobody opens every new temporary file there. Each step that sets
// the new file's mode is held a while by strace, so that a file made readable
// first and narrowed later is seen to be.
TEST_P(ReplaceWatched, NobodyOpensANewResult) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to watch as another user";
  }
  run_options options;
  if (!hold_writes(options, std::chrono::milliseconds(0))) {
    GTEST_SKIP() << "needs /usr/bin/strace, to hold the run while the new file is made";
  }
  options.wrapper = {"/usr/bin/strace",
                     "-f",
                     "-o",
                     "/dev/null",
                     "-e",
                     "trace=fchmod,fsetxattr",
                     "-e",
                     "inject=fchmod,fsetxattr:delay_enter=100000"};
  options.umask = 022;
  scratch_dir scratch;
  const fs::path work = scratch.path / "work";
  const fs::path out = work / "out";
  fs::create_directories(out);
  for (const fs::path &open_to_all : {scratch.path, work, out}) {
    fs::permissions(open_to_all, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  }
  const fs::path capture = scratch.path / "capture";
  fs::create_directory(capture);
  std::vector<std::string> results;
  fs::path program;
  if (GetParam().batch) {
    program = VEMDO_BATCH_PROGRAM;
    options.args = {"-j", "1", "-t", "out"};
    for (int k = 0; k < 3; ++k) {
      const std::string name = "p" + std::to_string(k) + ".256";
      write_file(work / name, as_bytes(random_picture(static_cast<unsigned>(k) + 5)));
      options.args.push_back(name);
      results.push_back("out/" + name);
    }
  } else {
    program = VEMDO_PROGRAM;
    options.args = {};
    write_file(out / "vemdo-noise.256", as_bytes(random_picture(5)));
    results.push_back("out/result_vemdo.256");
  }
  for (const std::string &result : results) {
    write_file(work / result, bytes(17, 'x'));
    fs::permissions(work / result, fs::perms::owner_read | fs::perms::owner_write);
  }

  temp_watcher watcher(out);
  ASSERT_TRUE(watcher.watching()) << "the watcher could not start";
  const run_result r =
      run_program(VEMDO_LAUNCHER, program, GetParam().batch ? work : out, capture, options);
  const int opened = watcher.stop();

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(opened, 0) << "nobody opened that many new results before they were finished";
  for (const std::string &result : results) {
    EXPECT_EQ(fs::status(work / result).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << result;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ReplaceWatched,
                         ::testing::Values(program_case{"vemdo", false},
                                           program_case{"vemdo_batch", true}),
                         [](const auto &test) { return std::string(test.param.name); });

// The batch fixture: "in" and "out" in a scratch directory.
using Replace = Batch;

// One of the run's results is deleted by someone else, and its inode number
// goes to a new file that a later picture's result name reaches: that file is
// no result of the run, and is replaced as any other.
TEST_F(Replace, ReusedInodeIsNoResultOfTheRun) {
  const bytes first = as_bytes(random_picture(31));
  const bytes second = as_bytes(random_picture(32));
  write_file(in / "p0.256", first);
  write_file(in / "p1.256", second);
  const fs::path list = scratch.path / "list";
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0) << std::strerror(errno);
  run_options options;
  options.stdin_file = list;
  bool reused = false;
  options.while_running = [&](int) {
    const int writer = open(list.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    send_name(writer, "in/p0.256");
    wait_for(out / "p0.256");
    struct stat result {};
    ASSERT_EQ(stat((out / "p0.256").c_str(), &result), 0) << std::strerror(errno);
    fs::remove(out / "p0.256");
    // A file system that reuses numbers gives the freed one to one of the
    // next few files made.
    for (int k = 0; k < 64 && !reused; ++k) {
      const fs::path made = out / ("fill" + std::to_string(k));
      write_file(made, bytes(3, 'y'));
      struct stat status {};
      ASSERT_EQ(stat(made.c_str(), &status), 0) << std::strerror(errno);
      if (status.st_ino == result.st_ino) {
        fs::rename(made, out / "p1.256");
        reused = true;
      }
    }
    send_name(writer, "in/p1.256");
    close(writer);
  };

  const run_result r = run({"-j", "1", "--files0-from=-", "-t", "out"}, options);

  if (!reused) {
    GTEST_SKIP() << "this file system gave the freed inode number to none of 64 new files";
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out / "p1.256"), as_bytes(reference_result(picture_of(second))));
}

// A target directory with a default ACL: an old result without an ACL of its
// own keeps none, and its mode, whether the directory was opened by the run
// (-t) or is the working directory; a new result takes the inherited one.
TEST_F(Replace, KeepsAnOldResultFreeOfTheDirectorysDefaultAcl) {
  if (std::system(("setfacl -d -m u:65534:rw " + out.string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs setfacl and a file system with ACLs";
  }
  write_file(in / "old.256", as_bytes(random_picture(51)));
  write_file(in / "new.256", as_bytes(random_picture(52)));
  write_file(out / "old.256", bytes(5, 'z'));
  // Made in that directory, it inherited the default ACL: taken away again.
  ASSERT_EQ(removexattr((out / "old.256").c_str(), "system.posix_acl_access"), 0)
      << std::strerror(errno);
  fs::permissions(out / "old.256",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const run_result r = run({"-j", "1", "-t", "out", "in/old.256", "in/new.256"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(getxattr((out / "old.256").c_str(), "system.posix_acl_access", nullptr, 0), 0)
      << "the replaced result took the directory's default ACL";
  EXPECT_EQ(fs::status(out / "old.256").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_GT(getxattr((out / "new.256").c_str(), "system.posix_acl_access", nullptr, 0), 0)
      << "a new result is made as any new file, with the inherited ACL";
}

// The directory is given a default ACL while the run goes on, after the run
// saw it had none: an old result of mode 0640 must not come back readable by
// the user that ACL names (the group bits become the ACL's mask).
TEST_F(Replace, DefaultAclGivenDuringTheRunGrantsNothing) {
  if (std::system(("setfacl -m u:65534:r " + in.string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs setfacl and a file system with ACLs";
  }
  write_file(in / "p0.256", as_bytes(random_picture(61)));
  write_file(in / "p1.256", as_bytes(random_picture(62)));
  write_file(out / "p1.256", bytes(5, 'z'));
  const auto old_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(out / "p1.256", old_mode);
  const fs::path list = scratch.path / "list";
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0) << std::strerror(errno);
  run_options options;
  options.stdin_file = list;
  options.while_running = [&](int) {
    const int writer = open(list.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    send_name(writer, "in/p0.256");
    wait_for(out / "p0.256");
    EXPECT_EQ(std::system(("setfacl -d -m u:65534:rwx " + out.string()).c_str()), 0);
    send_name(writer, "in/p1.256");
    close(writer);
  };

  const run_result r = run({"-j", "1", "--files0-from=-", "-t", "out"}, options);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(getxattr((out / "p1.256").c_str(), "system.posix_acl_access", nullptr, 0), 0)
      << "the replaced result took the ACL the directory was given meanwhile";
  EXPECT_EQ(fs::status(out / "p1.256").permissions(), old_mode);
}

// Two result names lead to the run's standard output, a file: the first result
// replaces that file by its name, and the second would go to the old file,
// which no name reaches any more. The second picture fails, saying so.
TEST_F(Replace, ResultThatWouldBeLostFails) {
  const bytes a = as_bytes(random_picture(41));
  fs::create_directory(scratch.path / "x");
  fs::create_directory(scratch.path / "y");
  write_file(scratch.path / "x" / "a.256", a);
  write_file(scratch.path / "y" / "b.256", as_bytes(random_picture(42)));
  fs::create_symlink("/dev/stdout", out / "a.256");
  fs::create_symlink("/dev/stdout", out / "b.256");

  const run_result r = run({"-j", "1", "-t", "out", "x/a.256", "y/b.256"});

  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out/b.256"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("out/a.256"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, as_text(as_bytes(reference_result(picture_of(a)))));
}

} // namespace
