// Files and directories on POSIX systems.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

#ifdef O_PATH
// A directory to work in by descriptor, with no access asked of it.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// As mkdir(1) makes one: the umask or a default ACL takes from it.
constexpr mode_t new_directory_mode = 0777;
// A directory made and then gone again before it could be opened: someone
// removes it as fast as it is made. A few rounds, then their ENOENT.
constexpr int max_make_attempts = 4;

static_assert(path_capacity >= PATH_MAX, "a path the system resolves fits");

} // namespace

std::FILE *open_to_read(const char *name, int &error) {
  errno = 0;
  std::FILE *file = std::fopen(name, "rb");
  error = file != nullptr ? 0 : errno != 0 ? errno : EIO;
  return file;
}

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

std::size_t root_length(const char *path) {
  std::size_t length = 0;
  while (path[length] == '/') {
    ++length;
  }
  return length;
}

const char *why_not_own_file(const char * /*name*/) { return nullptr; }

bool takes_name(const char * /*name*/) { return true; }

directory_handle working_directory() { return {AT_FDCWD}; }

int open_directory(const char *path, directory_handle &directory) {
  const int descriptor = open(path, directory_flags);
  if (descriptor < 0) {
    return errno;
  }
  directory.value = descriptor;
  return 0;
}

int look_up_file(directory_handle directory, const char *name, file_status &status) {
  struct stat found {};
  if (fstatat(static_cast<int>(directory.value), name, &found, 0) != 0) {
    return errno;
  }
  status.identity = {static_cast<std::uint64_t>(found.st_dev),
                     static_cast<std::uint64_t>(found.st_ino)};
  status.regular = S_ISREG(found.st_mode);
  status.seconds = static_cast<std::int64_t>(found.st_mtim.tv_sec);
  status.nanoseconds = static_cast<std::int32_t>(found.st_mtim.tv_nsec);
  return 0;
}

int enter_directory(directory_handle parent, const char *name, directory_handle &entered,
                    bool make) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      std::strchr(name, '/') != nullptr) {
    return EINVAL;
  }
  const auto at = static_cast<int>(parent.value);
  int error = ENOENT;
  for (int attempt = 0; attempt < max_make_attempts && error == ENOENT; ++attempt) {
    // O_NOFOLLOW: a link put in the directory's place, before or meanwhile,
    // fails here instead of leading elsewhere.
    const int descriptor = openat(at, name, directory_flags | O_NOFOLLOW);
    if (descriptor >= 0) {
      entered.value = descriptor;
      return 0;
    }
    error = errno;
    if (error == ENOENT && !make) {
      return error;
    }
    if (error == ENOENT && mkdirat(at, name, new_directory_mode) != 0 && errno != EEXIST) {
      return errno;
    }
  }
  // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link too; tell the two apart.
  struct stat status {};
  if (error == ENOTDIR && fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    return ELOOP;
  }
  return error;
}

void close_directory(directory_handle &directory) {
  if (directory.value != AT_FDCWD && directory.value >= 0) {
    close(static_cast<int>(directory.value));
  }
  directory.value = -1;
}
