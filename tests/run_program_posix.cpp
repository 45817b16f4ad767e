// run_program on POSIX systems: forks and execs the program in the working
// directory a test gives, with the environment, limits, signals, user, umask
// and terminal it asks for, and collects its output and how it ended.
#include "run_program.h"
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

// What a program may find ignored or blocked when a test runner starts it.
constexpr int reset_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  result.reserve(strings.size() + 1);
  for (auto &text : strings) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

// In the forked child: standard output and error, working directory, limits,
// signals and user as the options say, then the program. Only system calls.
[[noreturn]] void start_child(const run_options &options, int out_fd, int err_fd,
                              const std::filesystem::path &work, bool drop_root,
                              std::vector<char *> &argv, std::vector<char *> &envp) {
  const int in_fd = options.stdin_file.empty()
                        ? open("/dev/null", O_RDONLY | O_CLOEXEC)
                        : open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0 || chdir(work.c_str()) != 0) {
    _exit(127);
  }
  // What the test runner left open would count against a limit of descriptors.
#if defined(__linux__) && defined(__GLIBC__)
  if (close_range(3, ~0U, 0) != 0)
#endif
  {
    for (int descriptor = 3, last = static_cast<int>(sysconf(_SC_OPEN_MAX)); descriptor < last;
         ++descriptor) {
      close(descriptor);
    }
  }
  if (options.file_size_limit >= 0) {
    const auto limit = static_cast<rlim_t>(options.file_size_limit);
    const rlimit size{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) {
      _exit(127);
    }
  }
  const std::pair<int, long long> limits[] = {{RLIMIT_NPROC, options.process_limit},
                                              {RLIMIT_NOFILE, options.file_limit},
                                              {RLIMIT_AS, options.memory_limit}};
  for (const auto &[resource, value] : limits) {
    const auto limit = static_cast<rlim_t>(value);
    const rlimit both{limit, limit};
    if (value >= 0 && setrlimit(resource, &both) != 0) {
      _exit(127);
    }
  }
  // A test that ends a program by a signal wants no core file.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (options.umask >= 0) {
    umask(static_cast<mode_t>(options.umask));
  }
  for (const int signal : reset_signals) {
    std::signal(signal, SIG_DFL);
  }
  for (const int signal : options.ignored_signals) {
    std::signal(signal, SIG_IGN);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const auto user = static_cast<uid_t>(options.user);
  if (drop_root && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) {
    _exit(127);
  }
  if (options.close_stderr) {
    close(2);
  }
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// A pseudo-terminal `columns` wide: its master side, or -1; `side` receives
// the side a program writes to.
int open_terminal(int columns, int &side) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char *name = terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0
                         ? ptsname(terminal)
                         : nullptr;
  side = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (side < 0) {
    if (terminal >= 0) {
      close(terminal);
    }
    return -1;
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(terminal, TIOCSWINSZ, &size);
  return terminal;
}

// Everything readable from `descriptor` until its other end closes.
std::string read_all(int descriptor) {
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(descriptor);
  return text;
}

} // namespace

run_result run_program(const std::string &launcher, const std::filesystem::path &program,
                       const std::filesystem::path &work, const std::filesystem::path &capture,
                       const run_options &options) {
  const std::filesystem::path out = capture / "stdout";
  const std::filesystem::path err = capture / "stderr";
  std::vector<std::string> args = options.args;
  args.insert(args.begin(), program.string());
  if (!launcher.empty()) {
    args.insert(args.begin(), launcher);
  }
  args.insert(args.begin(), options.wrapper.begin(), options.wrapper.end());
  std::vector<std::string> env = options.env;
  // Built before fork: the child only makes system calls.
  std::vector<char *> argv = pointers(args);
  std::vector<char *> envp = pointers(env);
  const bool drop_root = options.unprivileged && geteuid() == 0;
  int pipe_ends[2] = {-1, -1};
  if (options.stdout_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return {};
  }
  // A terminal for standard error, whose other side is the program's from
  // before the fork.
  int terminal_side = -1;
  const int terminal =
      options.terminal_columns > 0 ? open_terminal(options.terminal_columns, terminal_side) : -1;
  if (options.terminal_columns > 0 && terminal < 0) {
    return {};
  }

  const pid_t child = fork();
  if (child == 0) {
    const int out_fd = options.stdout_pipe
                           ? pipe_ends[1]
                           : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = terminal >= 0
                           ? terminal_side
                           : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    start_child(options, out_fd, err_fd, work, drop_root, argv, envp);
  }
  run_result result;
  if (options.stdout_pipe) {
    close(pipe_ends[1]);
  }
  if (terminal_side >= 0) {
    close(terminal_side);
  }
  if (child > 0 && options.while_running) {
    options.while_running(child);
  }
  if (options.stdout_pipe) {
    result.out = read_all(pipe_ends[0]);
  }
  if (terminal >= 0) {
    // Until the program's end closes the terminal's other side (EIO).
    result.err = read_all(terminal);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  if (!options.stdout_pipe) {
    result.out = as_text(read_file(out));
  }
  if (terminal < 0) {
    result.err = as_text(read_file(err));
  }
  return result;
}
