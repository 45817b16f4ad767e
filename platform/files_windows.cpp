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
// The devices every directory has, besides COM1, LPT1 and their like; the
// console's two ends are among them.
constexpr const char *device_names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

// Opens a directory to hold it; `own_link`: a link in its place is opened as
// itself, not followed.
int hold_directory(const char *path, bool own_link, directory_handle &directory) {
  HANDLE handle = CreateFileA(
      path, FILE_READ_ATTRIBUTES, share_but_delete, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (own_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return error_from(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int error = GetFileInformationByHandle(handle, &info) != 0 ? 0 : error_from(GetLastError());
  if (error == 0 && own_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link (junction, symbolic link) stands for another name; other reparse
    // points, such as a cloud-synced directory's, are the directory itself.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
      error = error_from(GetLastError());
    } else if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
      error = ELOOP;
    }
  }
  if (error == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
  }
  if (error != 0) {
    CloseHandle(handle);
    return error;
  }
  directory.value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

// Whether the system takes `name`, in any directory, for a device: its part
// before the first '.', less trailing blanks, is one of the reserved names in
// any case, or COM or LPT with a digit or a superscript 1, 2 or 3.
bool is_device_name(const char *name) {
  std::size_t stem = std::strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ') {
    --stem;
  }
  for (const char *reserved : device_names) {
    if (stem == std::strlen(reserved) && _strnicmp(name, reserved, stem) == 0) {
      return true;
    }
  }
  if (_strnicmp(name, "COM", 3) != 0 && _strnicmp(name, "LPT", 3) != 0) {
    return false;
  }
  const char *const number = name + 3;
  if (stem == 4) {
    return number[0] >= '0' && number[0] <= '9';
  }
  return stem == 5 &&
         (std::strncmp(number, "\xc2\xb9", 2) == 0 || std::strncmp(number, "\xc2\xb2", 2) == 0 ||
          std::strncmp(number, "\xc2\xb3", 2) == 0);
}

} // namespace

std::FILE *open_to_read(const char *name, int &error) {
  errno = 0;
  std::FILE *file = std::fopen(name, "rb");
  error = file != nullptr ? 0 : errno != 0 ? errno : EIO;
  // The C library says EACCES for a directory, as for a file it may not read.
  if (error == EACCES) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = EISDIR;
    }
  }
  return file;
}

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
  identity.birth = 0;
  return 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::size_t root_length(const char *path) {
  std::size_t length = 0;
  if (is_separator(path[0]) && is_separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
      is_separator(path[3])) {
    length = _strnicmp(path + 4, "UNC", 3) == 0 && is_separator(path[7]) ? 7 : 4;
  }
  const char *const drive = path + length;
  if (((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z')) &&
      drive[1] == ':') {
    length += 2;
  }
  while (is_separator(path[length])) {
    ++length;
  }
  return length;
}

name_trouble why_not_own_file(const char *name) {
  if (std::strchr(name, ':') != nullptr) {
    return name_trouble::names_a_stream;
  }
  // "...", ". " or ".. " lose their dots and blanks, and name the directory
  // they are in or the one above it.
  if (name[0] != '\0' && std::strspn(name, ". ") == std::strlen(name)) {
    return name_trouble::only_dots_and_blanks;
  }
  return is_device_name(name) ? name_trouble::names_a_device : name_trouble::none;
}

bool takes_name(const char *name) {
  return name[0] == '\0' ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0) != 0;
}

directory_handle working_directory() { return {0}; }

int open_directory(const char *path, directory_handle &directory) {
  return hold_directory(path, false, directory);
}

int look_up_file(directory_handle directory, const char *name, name_status &status) {
  char path[path_capacity];
  if (const int error = path_in(directory, name, path)) {
    return error;
  }
  // Opened as the file is read, through links, with nothing asked of its content.
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return error_from(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  const int error = known ? 0 : error_from(GetLastError());
  status.regular = known && GetFileType(handle) == FILE_TYPE_DISK &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  if (error != 0) {
    return error;
  }
  status.identity.device = info.dwVolumeSerialNumber;
  status.identity.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // 100-nanosecond ticks since 1601.
  constexpr std::int64_t ticks_to_1970 = 116444736000000000;
  constexpr std::int64_t ticks_a_second = 10000000;
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime) -
      ticks_to_1970;
  const std::int64_t seconds = ticks / ticks_a_second - (ticks % ticks_a_second < 0 ? 1 : 0);
  status.seconds = seconds;
  status.nanoseconds = static_cast<std::int32_t>((ticks - seconds * ticks_a_second) * 100);
  return 0;
}

int enter_directory(directory_handle parent, const char *name, directory_handle &entered,
                    bool make) {
  // A ':' would name a stream of a file, not a directory.
  if (!is_directory_name(name) || std::strchr(name, ':') != nullptr) {
    return EINVAL;
  }
  char path[path_capacity];
  if (const int error = path_in(parent, name, path)) {
    return error;
  }
  if (make && CreateDirectoryA(path, nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
    return error_from(GetLastError());
  }
  return hold_directory(path, true, entered);
}

void close_directory(directory_handle &directory) {
  if (directory.value != 0) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle was kept as an integer.
    CloseHandle(reinterpret_cast<HANDLE>(directory.value));
  }
  directory.value = 0;
}

HANDLE look_at(const char *name, DWORD access) {
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
