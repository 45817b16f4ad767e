// The process on Windows.
//
// One console handler, registered by prepare_process, takes Ctrl-C,
// Ctrl-Break and the closing of the console. While a temporary file exists,
// the event waits here: the writing thread removes the file and ends the
// process (status STATUS_CONTROL_C_EXIT), as the event would have ended it.
// While none exists, the event takes its usual course at once. After
// catch_interrupts, the first Ctrl-C or Ctrl-Break is only noted; a second
// one, or the console closing, goes the way above.
#include "platform/process.h"
#include "platform/windows_only.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// System error codes are told apart from errno values by this offset.
constexpr int system_error_base = 0x10000;
constexpr std::size_t message_capacity = 512;
constexpr DWORD stop_poll_ms = 1;
// The most bytes of a message a console is given at once.
constexpr std::size_t console_piece = 4096;

// Temporary files in existence, whether an interrupt has come that ends the
// process, and whether writes are being stopped.
std::atomic<int> temps_in_flight{0};
std::atomic<int> direct_writes{0};
std::atomic<bool> ending{false};
std::atomic<bool> stopping{false};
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
  if (temps_in_flight.load() == 0) {
    return FALSE;
  }
  Sleep(INFINITE);
  return TRUE;
}

// Whether standard output was closed at the start.
bool output_closed = false;

} // namespace

int error_from(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
    return EACCES;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  case ERROR_WRITE_PROTECT:
    return EROFS;
  default:
    return system_error_base + static_cast<int>(error);
  }
}

void prepare_process() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  _setmode(_fileno(stdin), _O_BINARY);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  output_closed = output == nullptr || output == INVALID_HANDLE_VALUE;
}

bool standard_output_was_closed() { return output_closed; }

const char *describe_error(int error) {
  if (error < system_error_base) {
    return std::strerror(error);
  }
  // One buffer a thread: a batch reports from several.
  thread_local char message[message_capacity];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(error - system_error_base), 0,
                                      message, sizeof message, nullptr);
  if (length == 0) {
    std::snprintf(message, sizeof message, "system error %d", error - system_error_base);
    return message;
  }
  // The system's text ends its one sentence with a full stop and a line end.
  std::size_t end = length;
  while (end > 0 && (message[end - 1] == '\r' || message[end - 1] == '\n' ||
                     message[end - 1] == ' ' || message[end - 1] == '.')) {
    --end;
  }
  message[end] = '\0';
  return message;
}

// The console handler holds the events; a thread has nothing to hold.
void hold_interrupts_in_thread() {}

int begin_temporary_file() {
  ++temps_in_flight;
  return ending ? error_from(ERROR_OPERATION_ABORTED) : stopping ? ECANCELED : 0;
}

bool temporary_file_interrupted() { return ending; }

void end_temporary_file() {
  // The last file out ends an interrupted process.
  if (--temps_in_flight == 0 && ending) {
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
}

// Direct writes are waited for only by stop_writing: the console handler lets
// an event end the process during one, as during any other wait.
int begin_direct_write() {
  ++direct_writes;
  return stopping ? ECANCELED : 0;
}

void end_direct_write() { --direct_writes; }

void stop_writing() {
  stopping = true;
  while (temps_in_flight.load() > 0 || direct_writes.load() > 0) {
    Sleep(stop_poll_ms);
  }
}

void catch_interrupts() { catching = true; }

int interrupt_caught() { return catching ? caught.load() : 0; }

// STATUS_CONTROL_C_EXIT: the end code the system's own handler gives.
void end_as_interrupted(int /*interrupt*/) { ExitProcess(STATUS_CONTROL_C_EXIT); }

// The window's width, not the screen buffer's: a buffer wider than its window
// wraps a line only at its own edge, but what passes the window's is out of
// sight. The window is never the wider, so a line that fits it neither wraps
// nor hides.
int visible_columns(const CONSOLE_SCREEN_BUFFER_INFO &info) {
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<int>(std::bitset<sizeof process * 8>(process).count());
  }
  return 1;
}

bool is_terminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int terminal_width(std::FILE *stream) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library hands out handles as integers.
  auto *const console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return GetConsoleScreenBufferInfo(console, &info) != 0 ? visible_columns(info) : 0;
}

void write_standard_error(const char *text, std::size_t length) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library hands out handles as integers.
  auto *const console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0) {
    static_cast<void>(std::fwrite(text, 1, length, stderr));
    return;
  }
  // A console takes characters, not the bytes of a code page it may not
  // share: UTF-16, in pieces that end where a character does.
  while (length > 0) {
    std::size_t piece = length < console_piece ? length : console_piece;
    while (piece < length && piece > 1 &&
           (static_cast<unsigned char>(text[piece]) & 0xC0U) == 0x80U) {
      --piece;
    }
    // No more UTF-16 units than bytes.
    wchar_t wide[console_piece];
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), wide,
                                          static_cast<int>(console_piece));
    DWORD written = 0;
    if (count <= 0 ||
        WriteConsoleW(console, wide, static_cast<DWORD>(count), &written, nullptr) == 0) {
      static_cast<void>(std::fwrite(text, 1, length, stderr));
      return;
    }
    text += piece;
    length -= piece;
  }
}
