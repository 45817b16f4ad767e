// Files and directories on POSIX systems.
#include "platform/files.h"

#include "platform/file_status_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// As mkdir(1) makes one: the umask or a default ACL takes from it.
constexpr mode_t new_directory_mode = 0777;
// A directory made and then gone again before it could be opened: someone
// removes it as fast as it is made. A few rounds, then their ENOENT.
constexpr int max_make_attempts = 4;

static_assert(path_capacity >= PATH_MAX, "a path the system resolves fits");

// Whether the directory open as `descriptor` is seen to have no default ACL,
// learned once, when it is opened: a replacement in it then need not remove
// an ACL its new file never inherited. Through /proc, as an O_PATH descriptor
// takes no attribute calls; false (unknown) where that fails.
bool has_no_default_acl(int descriptor) {
#ifdef __linux__
  char fd_link[32];
  std::snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", descriptor);
  return getxattr(fd_link, "system.posix_acl_default", nullptr, 0) < 0 &&
         (errno == ENODATA || errno == ENOTSUP);
#else
  static_cast<void>(descriptor);
  return false;
#endif
}

} // namespace

std::FILE *open_to_read(const char *name, int &error) {
  errno = 0;
  std::FILE *file = std::fopen(name, "rb");
  error = file != nullptr ? 0 : errno != 0 ? errno : EIO;
  return file;
}

int identify_file(std::FILE *file, file_identity &identity) {
  file_status status{};
  if (const int error = status_of(fileno(file), status)) {
    return error;
  }
  identity = status.identity;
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

name_trouble why_not_own_file(const char * /*name*/) { return name_trouble::none; }

bool takes_name(const char * /*name*/) { return true; }

directory_handle working_directory() { return {AT_FDCWD}; }

int open_directory(const char *path, directory_handle &directory) {
  const int descriptor = open(path, directory_flags);
  if (descriptor < 0) {
    return errno;
  }
  directory.value = descriptor;
  directory.no_default_acl = has_no_default_acl(descriptor);
  return 0;
}

int look_up_file(directory_handle directory, const char *name, name_status &status) {
  // The identity as the replacement records it, birth time and all, so that
  // the record can be asked about it.
  file_status found{};
  if (const int error = status_at(static_cast<int>(directory.value), name, true, found)) {
    return error;
  }
  status.identity = found.identity;
  status.regular = S_ISREG(found.mode);
  status.seconds = found.modified_seconds;
  status.nanoseconds = found.modified_nanoseconds;
  return 0;
}

int enter_directory(directory_handle parent, const char *name, directory_handle &entered,
                    bool make) {
  if (!is_directory_name(name)) {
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
      entered.no_default_acl = has_no_default_acl(descriptor);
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
