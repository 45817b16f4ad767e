#include "run_program.h"
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The user "nobody" on Linux and the BSDs.
constexpr uid_t nobody = 65534;

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  result.reserve(strings.size() + 1);
  for (auto &text : strings) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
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
  std::vector<std::string> env = options.env;
  // Built before fork: the child only makes system calls.
  std::vector<char *> argv = pointers(args);
  std::vector<char *> envp = pointers(env);
  const bool drop_root = options.unprivileged && geteuid() == 0;

  const pid_t child = fork();
  if (child == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
        chdir(work.c_str()) != 0) {
      _exit(127);
    }
    if (options.file_size_limit >= 0) {
      const auto limit = static_cast<rlim_t>(options.file_size_limit);
      const rlimit size{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0) {
        _exit(127);
      }
    }
    if (drop_root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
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
