// Starts a program in a directory of its own and waits for it: the one piece of
// the tests that differs between systems (run_program_posix.cpp,
// run_program_windows.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct run_options {
  std::vector<std::string> args;                         // after the program's name
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"}; // the whole environment
  std::filesystem::path stdin_file;                      // standard input; empty: none
  // POSIX only; the program starts with every signal at its default and unblocked.
  long long file_size_limit = -1; // RLIMIT_FSIZE in bytes
  long long process_limit = -1;   // RLIMIT_NPROC: the user's processes and threads
  long long file_limit = -1;      // RLIMIT_NOFILE: open files
  long long memory_limit = -1;    // RLIMIT_AS: the address space, in bytes
  int terminal_columns = 0;       // > 0: standard error is a terminal this wide, read to its end
  bool close_stderr = false;      // start with standard error closed
  bool unprivileged = false;      // as root, run as `user` (nobody unless said)
  unsigned user = 65534;
  int umask = -1;                   // the umask to start with; -1: the tests' own
  std::vector<int> ignored_signals; // ignored from the start instead
  bool stdout_pipe = false;         // standard output a pipe, read to its end
  bool binary_out = false; // standard output kept byte for byte (Windows: CR LF not folded)
  std::vector<std::string> wrapper;           // a command, with its options, that runs the program
  std::function<void(int pid)> while_running; // called with the started process's id
};

struct run_result {
  int status = -1; // the exit status; -1 if the program did not exit by itself
  int signal = 0;  // the signal that ended it, if one did (POSIX)
  std::string out;
  std::string err;
};

// Runs `program` with `work` as its working directory; its standard output and
// error go to files in `capture`, which must not be `work`, and come back in
// the result. `launcher`, when not empty, is the full path of an emulator that
// runs the program (qemu-aarch64 for a cross build).
run_result run_program(const std::string &launcher, const std::filesystem::path &program,
                       const std::filesystem::path &work, const std::filesystem::path &capture,
                       const run_options &options);

// Has the program run under strace with each write(2) held for `held` before
// it starts, so that a test can act while a result is being written. False,
// with nothing changed, where there is no strace. LeakSanitizer, in a
// sanitized build, cannot work under ptrace and is turned off.
inline bool hold_writes(run_options &options, std::chrono::microseconds held) {
  const std::filesystem::path strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) {
    return false;
  }
  options.wrapper = {strace.string(),
                     "-f",
                     "-o",
                     "/dev/null",
                     "-e",
                     "trace=write",
                     "-e",
                     "inject=write:delay_enter=" + std::to_string(held.count())};
  options.env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  return true;
}

// The process that strace (`strace_pid`) started: the program, or the
// emulator that runs it; 0 while there is none yet.
inline int traced_program(int strace_pid) {
  const std::filesystem::path children = std::filesystem::path("/proc") /
                                         std::to_string(strace_pid) / "task" /
                                         std::to_string(strace_pid) / "children";
  int program = 0;
  std::ifstream(children) >> program;
  return program;
}
