// What a name or an open file is, as a POSIX system tells it in one call: its
// type and mode, owner, links, and its identity, with the inode's birth time
// where the system knows it (statx on Linux), so that an inode number the file
// system gave again to a new file is not taken for the old one.
#pragma once

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

#ifdef O_PATH
// A directory to work in by descriptor, with no access asked of it.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

struct file_status {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  nlink_t nlink;
  file_identity identity;
  // When the content last changed: seconds since 1970 and the nanoseconds past them.
  std::int64_t modified_seconds;
  std::int32_t modified_nanoseconds;
};

// `name` in `directory` (AT_FDCWD: the working directory), its last link
// followed or not. 0 or an errno value.
[[nodiscard]] int status_at(int directory, const char *name, bool follow, file_status &status);

// The open file `descriptor`. 0 or an errno value.
[[nodiscard]] int status_of(int descriptor, file_status &status);
