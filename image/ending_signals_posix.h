// The signals that a write of the output holds back while its temporary file
// exists, and that vemdo-batch takes for itself: every signal that ends a
// process by default. SIGKILL and SIGSTOP cannot be held; a real fault
// (SIGSEGV and the like raised by the process itself) is delivered by the
// kernel whether held or not, so holding those costs nothing and covers the
// same signals sent from outside (kill -ABRT, say). POSIX only.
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
