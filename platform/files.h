// Files as the system knows them: which file an open stream is. Given by
// files_posix.cpp and files_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Long enough for any path this program is given; a longer one is refused
// with ENAMETOOLONG rather than cut.
constexpr std::size_t path_capacity = 4096;

// Which file a name led to when it was opened: device and inode on POSIX,
// volume and file index on Windows.
struct file_identity {
  std::uint64_t device;
  std::uint64_t file;
};

// Which file an open stream reads or writes. 0 or an error value. On Windows,
// a stream that is no disk file (a console, a pipe) has the identity {0, 0}.
[[nodiscard]] int identify_file(std::FILE *file, file_identity &identity);

// Whether `c` ends a directory's name in a path.
bool is_separator(char c);
