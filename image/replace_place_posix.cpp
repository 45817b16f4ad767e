// Finding the place of a replacement on POSIX systems. A path is split at its
// last separator (directory_length, as everywhere); the directory part is
// opened once, and checked again to hold the file that was reached.
#include "image/replace_place_posix.h"

#include "platform/file_status_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The length of the directory part of a path whose last separator ends at
// `length` characters: without that separator, unless it is the root's.
std::size_t directory_part(std::size_t length) { return length == 1 ? 1 : length - 1; }

// Where the system says the open file `target` is: a path from the root.
// Linux keeps it for every open file, and so does macOS; elsewhere only a
// name from the working directory can be resolved. 0 or an errno value.
int system_path(int target, int base, const char *name, char (&found)[path_capacity]) {
#if defined(__linux__)
  static_cast<void>(base);
  static_cast<void>(name);
  char fd_link[32];
  std::snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", target);
  const ssize_t length = readlink(fd_link, found, sizeof found);
  if (length < 0) {
    return errno;
  }
  if (static_cast<std::size_t>(length) >= sizeof found) {
    return ENAMETOOLONG;
  }
  found[length] = '\0';
  return found[0] == '/' ? 0 : ENOENT;
#elif defined(F_GETPATH)
  static_cast<void>(base);
  static_cast<void>(name);
  return fcntl(target, F_GETPATH, found) == 0 ? 0 : errno;
#else
  static_cast<void>(target);
  if (base != AT_FDCWD) {
    return ENOTSUP;
  }
  return realpath(name, found) != nullptr ? 0 : errno;
#endif
}

// Whether the place holds the file `reached` now.
step holds(const place &where, const file_status &reached) {
  file_status there{};
  if (const int error = status_at(where.directory, where.name, false, there)) {
    return error == ENOENT ? file_moved() : failed(error);
  }
  return same_file(there.identity, reached.identity) ? step{} : file_moved();
}

} // namespace

int open_place(int base, const char *path, place &where) {
  where.directory = base;
  where.owned.reset();
  where.directory_name[0] = '\0';
  const std::size_t split = directory_length(path);
  const char *name = path + split;
  const std::size_t name_length = std::strlen(name);
  if (name_length == 0) {
    return path[0] == '\0' ? ENOENT : EISDIR;
  }
  if (name_length >= name_capacity) {
    return ENAMETOOLONG;
  }
  std::memcpy(where.name, name, name_length + 1);
  if (split == 0) {
    return 0;
  }
  const std::size_t length = directory_part(split);
  char directory[path_capacity];
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  where.owned = descriptor(openat(base, directory, directory_flags));
  if (!where.owned.is_open()) {
    return errno;
  }
  where.directory = where.owned.fd;
  return 0;
}

step find_place(int base, const char *name, const file_status &named, int target,
                const file_status &reached, place &where) {
  if (!S_ISLNK(named.mode)) {
    if (!same_file(named.identity, reached.identity)) {
      return file_moved();
    }
    if (const int error = open_place(base, name, where)) {
      return failed(error);
    }
    // A directory on the way was opened again: it must be the one seen.
    return where.owned.is_open() ? holds(where, reached) : step{};
  }
  char path[path_capacity];
  if (const int error = system_path(target, base, name, path)) {
    return failed(error);
  }
  if (const int error = open_place(base, path, where)) {
    return failed(error);
  }
  const step there = holds(where, reached);
  if (!done(there)) {
    return there;
  }
  const std::size_t length = directory_part(directory_length(path));
  std::memcpy(where.directory_name, path, length);
  where.directory_name[length] = '\0';
  return {};
}
