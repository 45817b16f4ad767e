// Interrupts on POSIX systems.
//
// Every signal that ends a process by default is an interrupt here. A write
// holds them all while its temporary file exists; one that came meanwhile has
// the file removed, and then ends the process as it would have.
//
// vemdo-batch catches them with a handler that only notes the first, and
// blocks them in every worker, so that only the main thread takes them: no
// worker is stopped halfway through a picture, and the main thread's waiting
// (for workers, or for names when it works alone) is cut short at once, as
// the handler is installed without SA_RESTART. No thread is needed for it.
#include "platform/interrupts.h"
#include "platform/write_count.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> caught{0};

// SIGKILL and SIGSTOP cannot be held; a real fault (SIGSEGV and the like
// raised by the process itself) is delivered by the kernel whether held or
// not, so holding those costs nothing and covers the same signals sent from
// outside (kill -ABRT, say).
bool ends_process(int signal) {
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

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (ends_process(signal)) {
      sigaddset(&set, signal);
    }
  }
  return set;
}

const sigset_t &held_signals() {
  static const sigset_t held = ending_signals();
  return held;
}

// The signals a fault of the process's own raises as well as another process.
bool is_fault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
         signal == SIGTRAP || signal == SIGSYS;
}

// The first interrupt is noted; a second one ends the process at once: it is
// raised again with the default action, and delivered as the handler returns.
// A fault the kernel raised (a bad address, a trap, a forbidden system call)
// is no interrupt: it ends the process by its own signal at once.
void on_interrupt(int signal, siginfo_t *info, void * /*context*/) {
  const bool fault = is_fault(signal) && info != nullptr && info->si_code > 0;
  if (fault || caught.exchange(signal) != 0) {
    std::signal(signal, SIG_DFL);
    raise(signal);
  }
}

// The mask a thread had before its temporary file; whether the thread holds
// every interrupt for good.
thread_local sigset_t mask_before;
thread_local bool held_for_good = false;

} // namespace

void hold_interrupts_in_thread() {
  pthread_sigmask(SIG_BLOCK, &held_signals(), nullptr);
  held_for_good = true;
}

int begin_temporary_file() {
  if (!held_for_good) {
    pthread_sigmask(SIG_BLOCK, &held_signals(), &mask_before);
  }
  return count_temporary_file();
}

bool temporary_file_interrupted() {
  // Held before the file was begun: none of them counts.
  if (held_for_good) {
    return false;
  }
  sigset_t pending;
  if (sigpending(&pending) != 0) {
    return false;
  }
  // Only a signal that was not blocked before and would end the process
  // counts: one the process catches, ignores or blocked itself changes nothing.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigismember(&held_signals(), signal) == 1 && sigismember(&pending, signal) == 1 &&
        sigismember(&mask_before, signal) == 0 && sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler == SIG_DFL) {
      return true;
    }
  }
  return false;
}

void end_temporary_file() {
  uncount_temporary_file();
  // A signal held meanwhile takes effect here, once no temporary file is left.
  if (!held_for_good) {
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  }
}

void catch_interrupts() {
  struct sigaction catching {};
  catching.sa_sigaction = on_interrupt;
  catching.sa_flags = SA_SIGINFO; // and no SA_RESTART: a wait is cut short
  catching.sa_mask = held_signals();
  // Those the process ignored at its start stay ignored.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigismember(&held_signals(), signal) == 1 && sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler == SIG_DFL) {
      sigaction(signal, &catching, nullptr);
    }
  }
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
