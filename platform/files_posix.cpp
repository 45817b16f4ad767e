// Files on POSIX systems.
#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

static_assert(path_capacity >= PATH_MAX, "a path the system resolves fits");

int identify_file(std::FILE *file, file_identity &identity) {
  struct stat status {};
  if (fstat(fileno(file), &status) != 0) {
    return errno;
  }
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  return 0;
}

bool is_separator(char c) { return c == '/'; }
