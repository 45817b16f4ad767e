// Files and directories on Windows.
//
// A directory is held open without delete sharing: while the handle lives,
// nobody can rename or remove it, nor (on NTFS) any directory above it. Names
// in it are then made from the path the system gives for the handle, which has
// no links left in it.
#include "platform/files.h"
#include "platform/windows_only.h"

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// No FILE_SHARE_DELETE: the directory stays where it is while held.
constexpr DWORD share_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The prefixes of a path GetFinalPathNameByHandle gives: "\\?\C:\..." and
// "\\?\UNC\server\share\...".
constexpr const char *long_prefix = "\\\\?\\";
constexpr const char *long_unc_prefix = "\\\\?\\UNC\\";

// Opens a directory to hold it; `own_link`: a link in its place is opened as
// itself, not followed.
int hold_directory(const char *path, bool own_link, directory_handle &directory) {
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES, share_but_delete, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS |
                                  (own_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return error_from(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int error = GetFileInformationByHandle(handle, &info) != 0 ? 0 : error_from(GetLastError());
  if (error == 0 && own_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ELOOP;
  } else if (error == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
  }
  if (error != 0) {
    CloseHandle(handle);
    return error;
  }
  directory.value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

} // namespace

int identify_file(std::FILE *file, file_identity &identity) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library hands out handles as integers.
  auto *const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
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

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::size_t root_length(const char *path) {
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':';
  std::size_t length = drive ? 2 : 0;
  while (is_separator(path[length])) {
    ++length;
  }
  return length;
}

bool names_own_file(const char *name) { return std::strchr(name, ':') == nullptr; }

directory_handle working_directory() { return {0}; }

int open_directory(const char *path, directory_handle &directory) {
  return hold_directory(path, false, directory);
}

int enter_directory(directory_handle parent, const char *name, directory_handle &directory) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      std::strpbrk(name, "/\\:") != nullptr) {
    return EINVAL;
  }
  char path[path_capacity];
  if (const int error = path_in(parent, name, path)) {
    return error;
  }
  if (CreateDirectoryA(path, nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
    return error_from(GetLastError());
  }
  return hold_directory(path, true, directory);
}

void close_directory(directory_handle &directory) {
  if (directory.value != 0) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle was kept as an integer.
    CloseHandle(reinterpret_cast<HANDLE>(directory.value));
  }
  directory.value = 0;
}

int path_in(directory_handle directory, const char *name, char (&path)[path_capacity]) {
  if (directory.value == 0) {
    const int length = std::snprintf(path, sizeof path, "%s", name);
    return length >= 0 && static_cast<std::size_t>(length) < sizeof path ? 0 : ENAMETOOLONG;
  }
  char found[path_capacity];
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle was kept as an integer.
  const DWORD length = GetFinalPathNameByHandleA(reinterpret_cast<HANDLE>(directory.value), found,
                                                 sizeof found, FILE_NAME_NORMALIZED);
  if (length == 0) {
    return error_from(GetLastError());
  }
  if (length >= sizeof found) {
    return ENAMETOOLONG;
  }
  // Back to the form users write, which the system's calls treat as theirs
  // (trailing dots and spaces dropped, as in any name given).
  const char *from = found;
  const char *lead = "";
  if (std::strncmp(found, long_unc_prefix, std::strlen(long_unc_prefix)) == 0) {
    from = found + std::strlen(long_unc_prefix);
    lead = "\\\\";
  } else if (std::strncmp(found, long_prefix, std::strlen(long_prefix)) == 0) {
    from = found + std::strlen(long_prefix);
  }
  const int written = std::snprintf(path, sizeof path, "%s%s\\%s", lead, from, name);
  return written >= 0 && static_cast<std::size_t>(written) < sizeof path ? 0 : ENAMETOOLONG;
}
