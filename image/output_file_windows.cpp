// Replacing the output on Windows: a temporary file in the target's own
// folder, moved over the target with MoveFileEx, since rename refuses to
// replace a file there. Links are not followed: making one needs rights that
// users seldom have, and MoveFileEx replaces a link itself.
#include "image/output_file.h"
#include "image/raw_image.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// Unique names are tried in turn; this many taken ones in a row is no accident.
constexpr unsigned max_temp_attempts = 1000;
// While another process replaces the same target, MoveFileEx is refused for a
// moment; some tries a few milliseconds apart outlast that.
constexpr int max_move_attempts = 50;
constexpr DWORD move_retry_ms = 5;

int errno_from(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EACCES;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  default:
    return EIO;
  }
}

// Opens a name only to look at it, whatever it is (a folder too).
HANDLE look_at(const char *name) {
  return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Creates a new temporary file beside the target and opens it for stdio.
int open_temp(output_file &output) {
  for (unsigned attempt = 0; attempt < max_temp_attempts; ++attempt) {
    const int length =
        std::snprintf(output.temp, path_capacity, "%s%s%lu-%u", output.target, temp_suffix,
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    if (length < 0 || static_cast<std::size_t>(length) >= path_capacity) {
      output.temp[0] = '\0';
      return ENAMETOOLONG;
    }
    HANDLE handle = CreateFileA(output.temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      output.temp[0] = '\0';
      return errno_from(error);
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
      CloseHandle(handle);
    } else if ((output.file = _fdopen(descriptor, "wb")) == nullptr) {
      _close(descriptor);
    } else {
      return 0;
    }
    DeleteFileA(output.temp);
    output.temp[0] = '\0';
    return EIO;
  }
  output.temp[0] = '\0';
  return EEXIST;
}

} // namespace

int open_output(const char *name, output_file &output) {
  output.file = nullptr;
  output.temp[0] = '\0';
  const int length = std::snprintf(output.target, path_capacity, "%s", name);
  if (length < 0 || static_cast<std::size_t>(length) >= path_capacity) {
    return ENAMETOOLONG;
  }

  bool replace = true;
  HANDLE handle = look_at(output.target);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk_file = GetFileType(handle) == FILE_TYPE_DISK &&
                           GetFileInformationByHandle(handle, &info) != 0 &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(handle);
    if (disk_file && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return EACCES;
    }
    replace = disk_file;
  } else {
    const DWORD error = GetLastError();
    // Anything but "not there" (a device name, say) is left to fopen to judge.
    replace = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (!replace) {
    output.file = std::fopen(output.target, "wb");
    return output.file != nullptr ? 0 : (errno != 0 ? errno : EIO);
  }
  return open_temp(output);
}

int replace_target(const output_file &output) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < max_move_attempts; ++attempt) {
    if (MoveFileExA(output.temp, output.target, MOVEFILE_REPLACE_EXISTING) != 0) {
      return 0;
    }
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
      break;
    }
    Sleep(move_retry_ms);
  }
  return errno_from(error);
}

bool same_file(const char *first, const char *second) {
  HANDLE a = look_at(first);
  HANDLE b = look_at(second);
  BY_HANDLE_FILE_INFORMATION info_a{};
  BY_HANDLE_FILE_INFORMATION info_b{};
  const bool same = a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE &&
                    GetFileInformationByHandle(a, &info_a) != 0 &&
                    GetFileInformationByHandle(b, &info_b) != 0 &&
                    info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
                    info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
                    info_a.nFileIndexLow == info_b.nFileIndexLow;
  if (a != INVALID_HANDLE_VALUE) {
    CloseHandle(a);
  }
  if (b != INVALID_HANDLE_VALUE) {
    CloseHandle(b);
  }
  return same;
}
