// The signals that a write of the output holds back while its temporary file
// exists, and that vemdo-batch takes for itself: every signal that ends a
// process by default and comes from outside it. Faults (SIGSEGV and the like)
// are left out, as they cannot wait. POSIX only.
#pragma once

#include <csignal>

inline bool ends_process(int signal) {
  switch (signal) {
  case SIGKILL:
  case SIGSTOP:
  case SIGTSTP:
  case SIGTTIN:
  case SIGTTOU:
  case SIGCHLD:
  case SIGCONT:
  case SIGURG:
  case SIGWINCH:
  case SIGSEGV:
  case SIGBUS:
  case SIGFPE:
  case SIGILL:
  case SIGTRAP:
  case SIGSYS:
  case SIGABRT:
    return false;
  default:
    return true;
  }
}

inline sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (ends_process(signal)) {
      sigaddset(&set, signal);
    }
  }
  return set;
}
