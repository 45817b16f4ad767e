// vemdo-batch's system part on POSIX systems. The signals that would end the
// process are blocked in every thread and taken by one thread of their own
// with sigwait, so a worker is never interrupted halfway through a picture.
#include "app/batch_system.h"

#include "image/ending_signals_posix.h"

#include <pthread.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<int> caught{0};

} // namespace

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

bool is_terminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

std::FILE *open_list(const char *name) {
  return name[0] == '-' && name[1] == '\0' ? stdin : std::fopen(name, "rb");
}

bool is_separator(char c) { return c == '/'; }

void catch_interrupts() {
  // Those the process ignored at its start stay ignored.
  const sigset_t ending = ending_signals();
  sigset_t taken;
  sigemptyset(&taken);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigismember(&ending, signal) == 1 && sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler == SIG_DFL) {
      sigaddset(&taken, signal);
    }
  }
  // Threads started later inherit the mask, so only the waiting thread takes them.
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);
  std::thread([taken] {
    for (;;) {
      int signal = 0;
      if (sigwait(&taken, &signal) == 0 && caught.exchange(signal) != 0) {
        end_as_interrupted(signal);
      }
    }
  }).detach();
}

int interrupt_caught() { return caught.load(); }

void end_as_interrupted(int interrupt) {
  std::signal(interrupt, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, interrupt);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(interrupt);
  // Delivered to this thread at once; should it not end the process, the
  // shell's number for it does.
  _exit(128 + interrupt);
}
