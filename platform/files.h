// Files and directories as the system knows them: which file an open stream
// is, and directories opened once and then worked in by name. Given by
// files_posix.cpp and files_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Long enough for any path this program is given; a longer one is refused
// with ENAMETOOLONG rather than cut.
constexpr std::size_t path_capacity = 4096;

// Which file a name led to when it was opened: device and inode on POSIX,
// volume and file index on Windows. A file system gives a freed inode number
// to a new file, at once on some (ext4); `birth` tells the two apart where the
// system knows when a file was made (Linux's statx: the birth time plus one,
// in nanoseconds). 0 where it is unknown (other POSIX systems, file systems
// that keep no birth time, Windows, where an index is seldom given again so
// soon): the number alone then tells, and a new file with an old one's number
// is taken for it.
struct file_identity {
  std::uint64_t device;
  std::uint64_t file;
  std::uint64_t birth = 0;
};

// Whether two identities are of one file, as far as they tell.
inline bool same_file(const file_identity &a, const file_identity &b) {
  return a.device == b.device && a.file == b.file &&
         (a.birth == 0 || b.birth == 0 || a.birth == b.birth);
}

// A directory opened once: whatever happens to the names that led to it, files
// are then made in this very directory. A descriptor on POSIX, a handle that
// keeps the directory from being moved on Windows.
struct directory_handle {
  std::intptr_t value;
  // Seen, when opened, to have no default ACL (POSIX): a file made in it
  // inherits no ACL. False when unknown.
  bool no_default_acl = false;
};

// What a name leads to, following links as opening it would: which file,
// whether it is a regular file, and when its content last changed, in
// seconds since 1970 and the nanoseconds past them, as finely as the file
// system keeps it.
struct name_status {
  file_identity identity;
  bool regular;
  std::int64_t seconds;
  std::int32_t nanoseconds;
};

// The status of `name` in `directory` (a path, for the working directory).
// One call of the system on POSIX. 0 or an error value (ENOENT: nothing there).
[[nodiscard]] int look_up_file(directory_handle directory, const char *name, name_status &status);

// Opens `name` to read its bytes, as fopen's "rb" does. A directory fails
// with EISDIR on every system: at the open, or at the first read (POSIX).
// The stream, or null with `error` set.
std::FILE *open_to_read(const char *name, int &error);

// Which file an open stream reads or writes. 0 or an error value. On Windows,
// a stream that is no disk file (a console, a pipe) has the identity {0, 0}.
[[nodiscard]] int identify_file(std::FILE *file, file_identity &identity);

// Whether `c` ends a directory's name in a path.
bool is_separator(char c);

// Whether `name` is one directory's own name, fit to enter: not empty, not
// "." or "..", and with no separator.
inline bool is_directory_name(const char *name) {
  if (name[0] == '\0' ||
      (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
    return false;
  }
  for (const char *c = name; *c != '\0'; ++c) {
    if (is_separator(*c)) {
      return false;
    }
  }
  return true;
}

// How many leading characters of `path` name its directory: up to and with
// its last separator; 0 for a name alone.
inline std::size_t directory_length(const char *path) {
  std::size_t length = 0;
  for (std::size_t k = 0; path[k] != '\0'; ++k) {
    if (is_separator(path[k])) {
      length = k + 1;
    }
  }
  return length;
}

// How many leading characters of `path` say where it starts rather than name
// a directory: the separators of an absolute path, and on Windows a drive
// ("C:") before them, and the "\\?\" or "\\.\" (and "UNC\") of a path in
// the system's own form.
std::size_t root_length(const char *path);

// Why `name`, one part of a path, would name no file of its own in a
// directory; the caller words it. On Windows a ':' names a stream of a file,
// CON, NUL and their like a device in any directory, and a name of dots and
// blanks loses them and names a directory.
enum class name_trouble { none, names_a_stream, names_a_device, only_dots_and_blanks };
name_trouble why_not_own_file(const char *name);

// Whether the system takes `name` for itself. On Windows, where names pass as
// UTF-8, bytes that are no UTF-8 would become U+FFFD and name another file.
bool takes_name(const char *name);

// The working directory, as it is when a name is used; never closed.
directory_handle working_directory();

// Opens the directory `path` names, following links as any path does: it is
// the user's own name for it. 0 or an error value (ENOTDIR for another file).
[[nodiscard]] int open_directory(const char *path, directory_handle &directory);

// Opens the directory `name` (one name, no separator) in `parent`, making it
// first if it is missing and `make` says so, as any new directory is made (the
// umask, a default ACL). A symbolic link or any other file in its place is
// never followed: ELOOP, or ENOTDIR. 0 or an error value.
[[nodiscard]] int enter_directory(directory_handle parent, const char *name,
                                  directory_handle &entered, bool make = true);

// Closes what open_directory or enter_directory opened; the working directory
// stays.
void close_directory(directory_handle &directory);
