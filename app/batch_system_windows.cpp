// vemdo-batch's system part on Windows. A console event handler notes Ctrl-C
// and Ctrl-Break, and keeps them from ending the process while pictures are in
// flight.
#include "app/batch_system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <bitset>
#include <cstdio>

namespace {

std::atomic<int> caught{0};

// The first Ctrl-C or Ctrl-Break stops the batch taking pictures and lets those
// in flight finish. Any other event, or a second one, goes on to the output's
// own handler, which removes temporary files and ends the process.
BOOL WINAPI on_console_event(DWORD event) {
  // The event's number plus one, so that Ctrl-C (0) counts as caught.
  const bool first = caught.exchange(static_cast<int>(event) + 1) == 0;
  return first && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? TRUE : FALSE;
}

} // namespace

int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<int>(std::bitset<sizeof process * 8>(process).count());
  }
  return 1;
}

bool is_terminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

std::FILE *open_list(const char *name) {
  if (name[0] == '-' && name[1] == '\0') {
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
  }
  return std::fopen(name, "rb");
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int interrupt_caught() { return caught.load(); }

// STATUS_CONTROL_C_EXIT: the end code the system's own handler gives.
void end_as_interrupted(int /*interrupt*/) { ExitProcess(STATUS_CONTROL_C_EXIT); }
