// Writing the output on Windows.
//
// A disk file is replaced whole: the picture goes to a new file in the target's
// folder, which then takes the target's place with ReplaceFile, keeping the old
// file's ACL and attributes; for a new name, MoveFileEx puts it there. Anything
// else the name leads to (a device such as NUL) is written straight through.
// Links are not followed by this code: making one needs rights users seldom
// have, and the system's calls act on them as they do.
//
// Ctrl-C, Ctrl-Break and closing the console while a temporary file exists:
// the file is removed, and the process then ends as the event would have ended
// it (status STATUS_CONTROL_C_EXIT). While none exists, the event takes its
// usual course at once.
#include "image/output_file.h"
#include "image/raw_image.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Unique names are tried in turn; this many taken ones in a row is no accident.
constexpr unsigned max_temp_attempts = 1000;
// While another process replaces the same target, the replacement is refused
// for a moment; some tries a few milliseconds apart outlast that.
constexpr int max_move_attempts = 50;
constexpr DWORD move_retry_ms = 5;
// System error codes are told apart from errno values by this offset.
constexpr int system_error_base = 0x10000;
// The process's end code after Ctrl-C, as the system's own handler gives it.
constexpr UINT interrupted_exit = 0xC000013AU;
constexpr std::size_t message_capacity = 512;

// Temporary files in existence, and whether an interrupt has come.
std::atomic<int> temps_in_flight{0};
std::atomic<bool> interrupt_came{false};

// The error codes users meet: those with an errno value of the same meaning
// map to it; the others keep the system's code and its own words.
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

// Runs on a thread of its own when the event comes. With a temporary file in
// existence, the writing thread removes it and ends the process itself; a
// closing console waits here meanwhile, as the system ends the process as soon
// as this returns.
BOOL WINAPI on_console_event(DWORD /*event*/) {
  interrupt_came = true;
  if (temps_in_flight.load() == 0) {
    return FALSE;
  }
  Sleep(INFINITE);
  return TRUE;
}

// Opens a name only to look at it, whatever it is (a folder too).
HANDLE look_at(const char *name) {
  return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_file(const BY_HANDLE_FILE_INFORMATION &info, const file_identity *identity) {
  return identity != nullptr && info.dwVolumeSerialNumber == identity->device &&
         ((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow) == identity->file;
}

// Creates a new temporary file in the target's folder and opens it for stdio.
int open_temp(const char *target, char (&temp)[path_capacity], std::FILE *&file) {
  const char *slash = std::strrchr(target, '\\');
  const char *other_slash = std::strrchr(target, '/');
  if (other_slash != nullptr && (slash == nullptr || other_slash > slash)) {
    slash = other_slash;
  }
  const int folder_length = slash == nullptr ? 0 : static_cast<int>(slash - target) + 1;
  for (unsigned attempt = 0; attempt < max_temp_attempts; ++attempt) {
    const int length =
        std::snprintf(temp, path_capacity, "%.*svemdo-%lx-%u.tmp", folder_length, target,
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    if (length < 0 || static_cast<std::size_t>(length) >= path_capacity) {
      return ENAMETOOLONG;
    }
    HANDLE handle =
        CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      return error_from(error);
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
      CloseHandle(handle);
    } else if ((file = _fdopen(descriptor, "wb")) == nullptr) {
      _close(descriptor);
    } else {
      return 0;
    }
    DeleteFileA(temp);
    return EIO;
  }
  return EEXIST;
}

// Puts the closed temporary file in the target's place.
int put_in_place(const char *temp, const char *target, bool existed) {
  // Wine's ReplaceFile takes only full paths.
  char full_temp[path_capacity];
  char full_target[path_capacity];
  for (auto [name, full] : {std::pair{temp, full_temp}, std::pair{target, full_target}}) {
    const DWORD length = GetFullPathNameA(name, path_capacity, full, nullptr);
    if (length == 0 || length >= path_capacity) {
      return length == 0 ? error_from(GetLastError()) : ENAMETOOLONG;
    }
  }
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < max_move_attempts; ++attempt) {
    if (existed && ReplaceFileA(full_target, full_temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                nullptr, nullptr) != 0) {
      return 0;
    }
    // The old file is gone (removed meanwhile, or by a replacement that could
    // not finish): the new one simply moves there.
    if (!existed || GetLastError() == ERROR_FILE_NOT_FOUND ||
        GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      existed = false;
      if (MoveFileExA(full_temp, full_target, MOVEFILE_REPLACE_EXISTING) != 0) {
        return 0;
      }
    }
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION && error != ERROR_UNABLE_TO_REMOVE_REPLACED) {
      break;
    }
    Sleep(move_retry_ms);
  }
  return error_from(error);
}

// Writes the picture to a temporary file and puts that in the target's place.
int replace(const char *target, bool existed, const raw_image &image, write_leftover &leftover) {
  char temp[path_capacity];
  std::FILE *file = nullptr;
  ++temps_in_flight;
  int error = interrupt_came ? error_from(ERROR_OPERATION_ABORTED) : open_temp(target, temp, file);
  if (error != 0) {
    --temps_in_flight;
    return error;
  }
  error = put_picture(file, image);
  const bool interrupted = interrupt_came;
  if (error == 0 && !interrupted) {
    error = put_in_place(temp, target, existed);
  }
  if ((error != 0 || interrupted) && DeleteFileA(temp) == 0) {
    std::snprintf(leftover.path, sizeof leftover.path, "%s", temp);
    leftover.error = error_from(GetLastError());
  }
  // The last file out ends an interrupted process.
  if (--temps_in_flight == 0 && interrupt_came) {
    ExitProcess(interrupted_exit);
  }
  return error;
}

} // namespace

void prepare_picture_io() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int identify_file(std::FILE *file, file_identity &identity) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    // Not a disk file (a console, a pipe): nothing the output could replace.
    identity = {};
    return 0;
  }
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return 0;
}

int write_raw_image(const char *name, const raw_image &image, const file_identity *input,
                    write_leftover &leftover) {
  leftover.path[0] = '\0';
  leftover.error = 0;
  bool replace_file = true;
  bool existed = false;
  HANDLE handle = look_at(name);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK && known &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(handle);
    if (known && is_file(info, input)) {
      return output_is_input;
    }
    if (disk_file && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return EACCES;
    }
    replace_file = disk_file;
    existed = disk_file;
  } else {
    const DWORD error = GetLastError();
    // Anything but "not there" (a device name, say) is left to fopen to judge.
    replace_file = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (replace_file) {
    return replace(name, existed, image, leftover);
  }
  errno = 0;
  std::FILE *file = std::fopen(name, "wb");
  if (file == nullptr) {
    return errno != 0 ? errno : EIO;
  }
  return put_picture(file, image);
}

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
