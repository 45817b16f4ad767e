// The process on POSIX systems: its set-up and its processors.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Whether standard output, and input, were closed when the process started.
bool output_closed = false;
bool input_closed = false;

} // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard error would be the next file opened, and a message
  // meant for it would be written into a picture.
  for (int standard = 0; standard <= 2; ++standard) {
    if (fcntl(standard, F_GETFD) < 0 && errno == EBADF) {
      output_closed = output_closed || standard == STDOUT_FILENO;
      input_closed = input_closed || standard == STDIN_FILENO;
      if (open("/dev/null", standard == 0 ? O_RDONLY : O_WRONLY) != standard) {
        std::_Exit(EXIT_FAILURE);
      }
    }
  }
}

bool standard_output_was_closed() { return output_closed; }

bool standard_input_was_closed() { return input_closed; }

const char *describe_error(int error) { return std::strerror(error); }

int usable_processors() {
#ifdef __linux__
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
    return CPU_COUNT(&usable);
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}
