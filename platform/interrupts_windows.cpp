// Interrupts on Windows.
//
// One console handler, registered by prepare_process (watch_console_events), takes Ctrl-C,
// Ctrl-Break and the closing of the console. While a temporary file exists,
// the event waits here: the writing thread removes the file and ends the
// process (status STATUS_CONTROL_C_EXIT), as the event would have ended it.
// While none exists, the event takes its usual course at once. After
// catch_interrupts, the first Ctrl-C or Ctrl-Break is only noted; a second
// one, or the console closing, goes the way above.
#include "platform/interrupts.h"
#include "platform/windows_only.h"
#include "platform/write_count.h"

#include <atomic>

namespace {

// Whether an interrupt has come that ends the process.
std::atomic<bool> ending{false};
// Whether the first interrupt is only noted (catch_interrupts), and which came.
std::atomic<bool> catching{false};
std::atomic<int> caught{0};

// Runs on a thread of its own when the event comes. A closing console waits
// here while a temporary file exists, as the system ends the process as soon
// as this returns.
BOOL WINAPI on_console_event(DWORD event) {
  // The event's number plus one, so that Ctrl-C (0) counts as caught.
  const bool first = caught.exchange(static_cast<int>(event) + 1) == 0;
  if (catching && first && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
    return TRUE;
  }
  ending = true;
  if (temporary_files_open() == 0) {
    return FALSE;
  }
  Sleep(INFINITE);
  return TRUE;
}

} // namespace

void watch_console_events() { SetConsoleCtrlHandler(on_console_event, TRUE); }

// The console handler holds the events; a thread has nothing to hold.
void hold_interrupts_in_thread() {}

int begin_temporary_file() {
  const int stopped = count_temporary_file();
  return ending ? error_from(ERROR_OPERATION_ABORTED) : stopped;
}

bool temporary_file_interrupted() { return ending; }

void end_temporary_file() {
  // The last file out ends an interrupted process.
  if (uncount_temporary_file() == 0 && ending) {
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
}

void catch_interrupts() { catching = true; }

int interrupt_caught() { return catching ? caught.load() : 0; }

// STATUS_CONTROL_C_EXIT: the end code the system's own handler gives.
void end_as_interrupted(int /*interrupt*/) { ExitProcess(STATUS_CONTROL_C_EXIT); }
