// The real program on POSIX systems: links, devices, pipes, owners, modes,
// ACLs, signals, and a hostile user swapping names while it runs. Cases that
// need root, a tool or a Linux feature skip with the reason where they lack it.
#include "program_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

struct stat status_of(const fs::path &path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
  return status;
}

void require_root() {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give files to other users";
  }
}

void give_to(const fs::path &path, uid_t owner, gid_t group) {
  ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path << ": " << std::strerror(errno);
}

void set_mode(const fs::path &path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// Runs setfacl with these arguments on `path`; skips the test where it cannot.
void setfacl(const std::string &arguments, const fs::path &path) {
  const std::string command = "setfacl " + arguments + " '" + path.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    GTEST_SKIP() << "setfacl is missing (Debian: acl) or the file system has no ACLs";
  }
}

// The access ACL as the kernel stores it; empty when there is none.
std::string acl_of(const fs::path &path) {
#ifdef __linux__
  const char *name = "system.posix_acl_access";
  const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
  std::string value(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  const ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
  return length > 0 ? value.substr(0, static_cast<std::size_t>(length)) : std::string();
#else
  static_cast<void>(path);
  return {};
#endif
}

// A directory given to nobody, which nobody's runs may write.
void give_work_to_nobody(case_setup &s) {
  require_root();
  give_to(s.work, nobody, nogroup);
  set_mode(s.work.parent_path(), 0755);
}

void expect_owner_and_mode(const fs::path &path, uid_t owner, gid_t group, mode_t mode) {
  const struct stat status = status_of(path);
  EXPECT_EQ(status.st_uid, owner);
  EXPECT_EQ(status.st_gid, group);
  EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << (status.st_mode & 07777);
}

void result_filtered(const case_setup &s) {
  EXPECT_EQ(read_file(s.work / output_name), filtered());
}

// Sets a kernel setting for the test and puts the old value back after it.
void set_sysctl(case_setup &s, const std::string &name, const std::string &value) {
  const fs::path file = fs::path("/proc/sys") / name;
  std::string old;
  std::ifstream(file) >> old;
  std::ofstream out(file);
  if (old.empty() || !(out << value << std::flush)) {
    GTEST_SKIP() << "cannot set " << file << " (needs root on Linux)";
  }
  s.undo.emplace_back([file, old] { std::ofstream(file) << old; });
}

const output_case posix_output_cases[] = {
    {"SymlinkToInput", [](case_setup &s) { fs::create_symlink(input_name, s.work / output_name); },
     is_input, [](const case_setup &s) { EXPECT_TRUE(fs::is_symlink(s.work / output_name)); }},
    {"PermissionBitsKept",
     [](case_setup &s) {
       write_file(s.work / output_name, old_result());
       set_mode(s.work / output_name, 0640);
     },
     "",
     [](const case_setup &s) {
       result_filtered(s);
       EXPECT_EQ(status_of(s.work / output_name).st_mode & 07777, 0640U);
     }},
    // Each relative link is read from its own directory, not from the working one.
    {"SymlinkChainElsewhere",
     [](case_setup &s) {
       write_file(s.elsewhere / "target.256", old_result());
       fs::create_symlink("target.256", s.elsewhere / "hop.256");
       fs::create_symlink(fs::path("..") / "elsewhere" / "hop.256", s.work / output_name);
     },
     "",
     [](const case_setup &s) {
       EXPECT_TRUE(fs::is_symlink(s.work / output_name));
       EXPECT_TRUE(fs::is_symlink(s.elsewhere / "hop.256"));
       EXPECT_EQ(read_file(s.elsewhere / "target.256"), filtered());
       EXPECT_FALSE(fs::exists(s.work / "target.256"));
     }},
    {"DanglingSymlinkCreatesItsTarget",
     [](case_setup &s) { fs::create_symlink(s.elsewhere / "new.256", s.work / output_name); }, "",
     [](const case_setup &s) {
       EXPECT_TRUE(fs::is_symlink(s.work / output_name));
       EXPECT_EQ(read_file(s.elsewhere / "new.256"), filtered());
     }},
    // A device is written through, never renamed over.
    {"DeviceWrittenThrough",
     [](case_setup &s) { fs::create_symlink("/dev/null", s.work / output_name); }, "",
     [](const case_setup &s) {
       EXPECT_TRUE(fs::is_symlink(s.work / output_name));
       EXPECT_TRUE(fs::is_character_file("/dev/null"));
     }},
    // /dev/stdout leads to whatever standard output is; the picture goes there.
    {"StdoutIntoAFile",
     [](case_setup &s) {
       fs::create_symlink("/dev/stdout", s.work / output_name);
       s.to_stdout = true;
     },
     "",
     [](const case_setup &s) {
       EXPECT_EQ(s.result.out, as_text(filtered()));
       EXPECT_TRUE(fs::is_symlink(s.work / output_name));
     }},
    {"StdoutIntoAPipe",
     [](case_setup &s) {
       fs::create_symlink("/dev/stdout", s.work / output_name);
       s.options.stdout_pipe = true;
       s.to_stdout = true;
     },
     "",
     [](const case_setup &s) {
       EXPECT_EQ(s.result.out, as_text(filtered()));
       EXPECT_TRUE(fs::is_symlink(s.work / output_name));
     }},
    // A temporary name made from the target's would pass the longest name allowed.
    {"LongTargetName",
     [](case_setup &s) {
       const fs::path target = s.elsewhere / std::string(250, 'n');
       write_file(target, old_result());
       fs::create_symlink(target, s.work / output_name);
     },
     "",
     [](const case_setup &s) {
       EXPECT_EQ(read_file(s.elsewhere / std::string(250, 'n')), filtered());
     }},
    // The write fails halfway: the old result must stay whole.
    {"FileSizeLimit",
     [](case_setup &s) {
       write_file(s.work / output_name, old_result());
       s.options.file_size_limit = static_cast<long long>(picture_size / 2);
     },
     std::strerror(EFBIG), old_result_kept},
    // nobody's link leads root to a set-user-ID program of root's: the
    // replacement is root's, but no longer set-user-ID, or nobody would get a
    // root program of their own making.
    {"SetIdBitsNeverCarried",
     [](case_setup &s) {
       give_work_to_nobody(s);
       write_file(s.elsewhere / "program", old_result());
       set_mode(s.elsewhere / "program", 06755);
       fs::create_symlink(s.elsewhere / "program", s.work / output_name);
       give_to(s.work / output_name, nobody, nogroup);
     },
     "",
     [](const case_setup &s) {
       EXPECT_TRUE(fs::is_symlink(s.work / output_name));
       EXPECT_EQ(read_file(s.elsewhere / "program"), filtered());
       expect_owner_and_mode(s.elsewhere / "program", 0, 0, 0755);
     }},
    // In a set-group-ID directory a new file takes the directory's group; the
    // replacement takes the old file's.
    {"OwnerAndGroupKept",
     [](case_setup &s) {
       give_work_to_nobody(s);
       set_mode(s.work, 02775);
       write_file(s.work / output_name, old_result());
       give_to(s.work / output_name, nobody, 0);
       set_mode(s.work / output_name, 0640);
     },
     "",
     [](const case_setup &s) {
       result_filtered(s);
       expect_owner_and_mode(s.work / output_name, nobody, 0, 0640);
     }},
    // nobody may write root's old result (others' w bit) but not give the new
    // file root's group: the old group's bits would go to nobody's group, who
    // could not read the old file. The new one has none.
    {"GroupNotCarriedGetsNoGroupBits",
     [](case_setup &s) {
       give_work_to_nobody(s);
       write_file(s.work / output_name, old_result());
       set_mode(s.work / output_name, 0642);
       s.options.unprivileged = true;
     },
     "",
     [](const case_setup &s) {
       result_filtered(s);
       expect_owner_and_mode(s.work / output_name, nobody, nogroup, 0602);
     }},
    // The ACL's mask shows as the group bits: copying only the mode would
    // give the group what the mask allows the named user.
    {"AclKept",
     [](case_setup &s) {
       for (const fs::path &file : {s.work / output_name, s.elsewhere / "same-acl"}) {
         write_file(file, old_result());
         set_mode(file, 0600);
         setfacl("-m u:1234:rw", file);
       }
     },
     "",
     [](const case_setup &s) {
       result_filtered(s);
       EXPECT_NE(acl_of(s.work / output_name), "");
       EXPECT_EQ(acl_of(s.work / output_name), acl_of(s.elsewhere / "same-acl"));
       EXPECT_EQ(status_of(s.work / output_name).st_mode,
                 status_of(s.elsewhere / "same-acl").st_mode);
     }},
    // A new result is made as touch makes a file: the umask and the directory's
    // default ACL decide its mode and ACL.
    {"NewResultLikeTouch",
     [](case_setup &s) {
       setfacl("-d -m u:1234:rw", s.work);
       s.options.umask = 077;
     },
     "",
     [](const case_setup &s) {
       result_filtered(s);
       run_options touch;
       touch.args = {"touched"};
       touch.umask = 077;
       ASSERT_EQ(run_program("", "/usr/bin/touch", s.work, s.elsewhere, touch).status, 0);
       EXPECT_EQ(status_of(s.work / output_name).st_mode, status_of(s.work / "touched").st_mode);
       EXPECT_NE(acl_of(s.work / "touched"), "");
       EXPECT_EQ(acl_of(s.work / output_name), acl_of(s.work / "touched"));
     }},
    // A target whose path is as long as a link may hold (4,095 bytes) is
    // still replaced whole: here a failing write leaves the old file as it was.
    {"LongTargetPathKeptOnFailure",
     [](case_setup &s) {
       const std::size_t directory_length = 4095 - std::string("/old.256").size();
       fs::path deep = s.elsewhere;
       while (directory_length - deep.string().size() > 201) {
         deep /= std::string(100, 'd');
       }
       deep /= std::string(directory_length - deep.string().size() - 1, 'e');
       fs::create_directories(deep);
       write_file(deep / "old.256", old_result());
       fs::create_symlink(deep / "old.256", s.work / output_name);
       const std::string text = deep.string();
       write_file(s.elsewhere / "deep", bytes(text.begin(), text.end()));
       s.options.file_size_limit = static_cast<long long>(picture_size / 2);
     },
     std::strerror(EFBIG),
     [](const case_setup &s) {
       const bytes deep = read_file(s.elsewhere / "deep");
       const fs::path old = fs::path(std::string(deep.begin(), deep.end())) / "old.256";
       EXPECT_EQ(read_file(old), old_result());
       EXPECT_EQ(leftovers(old.parent_path()), std::vector<std::string>{});
     }},
};

INSTANTIATE_TEST_SUITE_P(PosixOutputs, ProgramOutput, ::testing::ValuesIn(posix_output_cases),
                         [](const auto &test) { return test.param.name; });

// Cases that set a kernel setting of the whole machine while they run: tests
// that change the machine (see tests/CMakeLists.txt).
const output_case machine_output_cases[] = {
    // A link planted by another user in a sticky world-writable directory is not
    // followed, as a shell redirection would not follow it.
    {"ProtectedSymlinkRefused",
     [](case_setup &s) {
       require_root();
       set_mode(s.work, 01777);
       write_file(s.elsewhere / "target.256", old_result());
       fs::create_symlink(s.elsewhere / "target.256", s.work / output_name);
       give_to(s.work / output_name, nobody, nogroup);
       set_sysctl(s, "fs/protected_symlinks", "1");
     },
     std::strerror(EACCES),
     [](const case_setup &s) {
       EXPECT_TRUE(fs::is_symlink(s.work / output_name));
       EXPECT_EQ(read_file(s.elsewhere / "target.256"), old_result());
     }},
    // What a shell redirection may not open there, this may not either.
    {"ProtectedFifoRefused",
     [](case_setup &s) {
       require_root();
       set_mode(s.work, 01777);
       ASSERT_EQ(mkfifo((s.work / output_name).c_str(), 0666), 0) << std::strerror(errno);
       give_to(s.work / output_name, nobody, nogroup);
       // Read ahead, so that a run that wrongly opens it does not wait.
       const int reader = open((s.work / output_name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       ASSERT_GE(reader, 0) << std::strerror(errno);
       s.undo.emplace_back([reader] { close(reader); });
       set_sysctl(s, "fs/protected_fifos", "1");
     },
     std::strerror(EACCES),
     [](const case_setup &s) { EXPECT_TRUE(fs::is_fifo(s.work / output_name)); }},
    {"ProtectedRegularRefused",
     [](case_setup &s) {
       require_root();
       set_mode(s.work, 01777);
       write_file(s.work / output_name, old_result());
       give_to(s.work / output_name, nobody, nogroup);
       set_sysctl(s, "fs/protected_regular", "2");
     },
     std::strerror(EACCES),
     [](const case_setup &s) {
       old_result_kept(s);
       EXPECT_EQ(status_of(s.work / output_name).st_uid, nobody);
     }},
};

INSTANTIATE_TEST_SUITE_P(MachineOutputs, ProgramOutput, ::testing::ValuesIn(machine_output_cases),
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

// A temporary file the program could not remove is named in its message. In an
// append-only directory files can be made but neither renamed nor removed.
TEST_F(Program, NamesATemporaryFileItCannotRemove) {
  write_file(input(), as_bytes(case_input()));
  write_file(output(), old_result());
  const std::string chattr = "chattr +a '" + work.string() + "' 2>/dev/null";
  if (std::system(chattr.c_str()) != 0) {
    GTEST_SKIP()
        << "cannot make a directory append-only here (needs root, chattr and ext4 or alike)";
  }
  undo.emplace_back([this] {
    const std::string undo_chattr = "chattr -a '" + work.string() + "'";
    EXPECT_EQ(std::system(undo_chattr.c_str()), 0);
  });

  const run_result r = run();

  const std::vector<std::string> left = leftovers(work);
  ASSERT_EQ(left.size(), 1U);
  const std::string reason = std::strerror(EPERM);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("vemdo: ") + output_name + ": " + reason +
                       " (left behind: " + left[0] + ": " + reason + ")\n");
  EXPECT_EQ(read_file(output()), old_result());
}

// Mounts a tmpfs: a test that changes the machine (see tests/CMakeLists.txt).
using MachineProgram = Program;

// An ACL of over two thousand entries, larger than 16 KiB, as XFS and tmpfs
// allow: the result keeps it whole.
TEST_F(MachineProgram, KeepsALargeAcl) {
#ifdef __linux__
  if (geteuid() != 0 || mount("tmpfs", work.c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "needs root, to mount a tmpfs, whose ACLs may be that large";
  }
  undo.emplace_back([this] { umount2(work.c_str(), MNT_DETACH); });
  write_file(input(), as_bytes(case_input()));
  write_file(output(), old_result());
  std::ofstream entries(scratch.path / "entries");
  for (int user = 100001; user <= 102100; ++user) {
    entries << "u:" << user << ":r\n";
  }
  entries.close();
  setfacl("-M '" + (scratch.path / "entries").string() + "'", output());
  if (IsSkipped()) {
    return;
  }
  const std::string acl = acl_of(output());
  ASSERT_GT(acl.size(), 16384U);

  expect_silent_success(run());

  EXPECT_EQ(read_file(output()), filtered());
  EXPECT_EQ(acl_of(output()), acl);
#else
  GTEST_SKIP() << "ACLs as extended attributes are Linux's";
#endif
}

// Too few descriptors for the new file: the system's own reason, not a guess
// that the file moved.
TEST_F(Program, SaysWhenDescriptorsRunOut) {
  write_file(input(), as_bytes(case_input()));
  write_file(output(), old_result());
  run_options options;
  options.file_limit = 4;

  const run_result r = run(options);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("vemdo: ") + output_name + ": " + std::strerror(EMFILE) + "\n");
  EXPECT_EQ(read_file(output()), old_result());
  EXPECT_EQ(leftovers(work), std::vector<std::string>{});
}

struct signal_case {
  std::string name;
  int signal;
  bool ignored; // ignored from the start, as under nohup or in a background job
};

void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }

class ProgramSignal : public Program, public ::testing::WithParamInterface<signal_case> {};

// The one write of the picture is held for a second by strace; the signal
// comes while the temporary file exists.
TEST_P(ProgramSignal, LeavesNoTemporaryFile) {
  const signal_case &c = GetParam();
  run_options options;
  if (!hold_writes(options, std::chrono::seconds(1))) {
    GTEST_SKIP() << "needs strace (Debian: strace) to hold the write";
  }
  write_file(input(), as_bytes(case_input()));
  write_file(output(), old_result());
  if (c.ignored) {
    options.ignored_signals = {c.signal};
  }
  bool sent = false;
  options.while_running = [&](int pid) {
    for (int tries = 0; tries < 10000 && !sent; ++tries) {
      int program = 0;
      if (!leftovers(work).empty() && (program = traced_program(pid)) > 0) {
        sent = kill(program, c.signal) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };

  const run_result r = run(options);

  ASSERT_TRUE(sent) << "the temporary file never showed";
  if (c.ignored) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(output()), filtered());
  } else {
    EXPECT_EQ(r.signal, c.signal) << "status " << r.status << ": " << r.err;
    EXPECT_EQ(read_file(output()), old_result());
  }
  EXPECT_EQ(read_file(input()), as_bytes(case_input()));
  EXPECT_EQ(leftovers(work), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal,
                         ::testing::Values(signal_case{"Interrupt", SIGINT, false},
                                           signal_case{"Terminate", SIGTERM, false},
                                           signal_case{"UserSignal", SIGUSR1, false},
                                           signal_case{"AbortFromOutside", SIGABRT, false},
                                           signal_case{"TerminateIgnored", SIGTERM, true}),
                         [](const auto &test) { return test.param.name; });

// Another user swaps the output name between a plain file and a link to the
// input as fast as it can. A run may replace the file or refuse the link; it
// must never write into the input.
TEST_F(Program, SwappingTheOutputNeverReachesTheInput) {
  constexpr int runs = 200;
  write_file(input(), as_bytes(case_input()));
  std::atomic<bool> done{false};
  std::thread swapper([this, &done] {
    const fs::path plain = work.parent_path() / "swap-plain";
    const fs::path link = work.parent_path() / "swap-link";
    std::error_code ignored;
    while (!done) {
      write_file(plain, old_result());
      fs::rename(plain, output(), ignored);
      fs::create_symlink(fs::absolute(input()), link, ignored);
      fs::rename(link, output(), ignored);
    }
  });
  for (int k = 0; k < runs; ++k) {
    const run_result r = run();
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
    if (read_file(input()) != as_bytes(case_input())) {
      ADD_FAILURE() << "run " << k << " wrote into the input: " << r.err;
      break;
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(leftovers(work), std::vector<std::string>{});
}

} // namespace
