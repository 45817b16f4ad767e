// The process on Windows: its set-up, the system's error codes and their
// words, and its processors.
#include "platform/process.h"
#include "platform/windows_only.h"

#include <fcntl.h>
#include <io.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// System error codes are told apart from errno values by this offset.
constexpr int system_error_base = 0x10000;
constexpr std::size_t message_capacity = 512;

// Whether standard output, and input, were closed at the start.
bool output_closed = false;
bool input_closed = false;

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
  watch_console_events();
  _setmode(_fileno(stdin), _O_BINARY);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  output_closed = output == nullptr || output == INVALID_HANDLE_VALUE;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  input_closed = input == nullptr || input == INVALID_HANDLE_VALUE;
}

bool standard_output_was_closed() { return output_closed; }

bool standard_input_was_closed() { return input_closed; }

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

int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<int>(std::bitset<sizeof process * 8>(process).count());
  }
  return 1;
}
