// Standard streams on POSIX systems, where they are binary already.
#include "platform/standard_streams.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

void make_output_binary() {}

void end_as_reader_gone() {
  // prepare_process ignored SIGPIPE, so that a write would answer EPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}
