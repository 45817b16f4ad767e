// Replacing the output on POSIX systems: a temporary file in the target's own
// folder, renamed over the target, which rename(2) does atomically. Symbolic
// links are followed by hand, so that the file replaced is the one the link
// leads to and the link itself stays.
#include "image/output_file.h"
#include "image/raw_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// As many links in a row as Linux follows before it gives up with ELOOP.
constexpr int max_link_hops = 40;
constexpr const char *temp_pattern = "XXXXXX";
constexpr mode_t permission_bits = 07777;
constexpr mode_t new_file_mode = 0666;

int copy_path(char (&path)[path_capacity], const char *text) {
  const int length = std::snprintf(path, path_capacity, "%s", text);
  return length >= 0 && static_cast<std::size_t>(length) < path_capacity ? 0 : ENAMETOOLONG;
}

// Follows `name` through any chain of symbolic links, also a dangling one, to
// the name of the file that is (or is to be) there.
int follow_links(const char *name, char (&path)[path_capacity]) {
  if (const int error = copy_path(path, name)) {
    return error;
  }
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat status {};
    if (lstat(path, &status) != 0) {
      // Nothing there yet: this is the name to create. A missing folder fails later, when the file
      // is made.
      return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISLNK(status.st_mode)) {
      return 0;
    }
    char link[path_capacity];
    const ssize_t length = readlink(path, link, sizeof link - 1);
    if (length < 0) {
      return errno;
    }
    link[length] = '\0';
    // A relative link is read from the folder that holds it.
    const char *slash = std::strrchr(path, '/');
    if (link[0] == '/' || slash == nullptr) {
      if (const int error = copy_path(path, link)) {
        return error;
      }
    } else {
      const auto folder_length = static_cast<std::size_t>(slash - path) + 1;
      if (folder_length + static_cast<std::size_t>(length) >= path_capacity) {
        return ENAMETOOLONG;
      }
      std::memcpy(path + folder_length, link, static_cast<std::size_t>(length) + 1);
    }
  }
  return ELOOP;
}

// A replacement has the old file's permission bits, a new file those that
// creating it would have given.
mode_t mode_for(const struct stat &old_status, bool exists) {
  if (exists) {
    return old_status.st_mode & permission_bits;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return new_file_mode & ~mask;
}

} // namespace

int open_output(const char *name, output_file &output) {
  // A reader that leaves a pipe, or a file-size limit, must show up as an
  // error from write, not end the process before it can say why.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  output.file = nullptr;
  output.temp[0] = '\0';
  if (const int error = follow_links(name, output.target)) {
    return error;
  }
  struct stat status {};
  const bool exists = stat(output.target, &status) == 0;
  if (!exists && errno != ENOENT) {
    return errno;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    // A device or a FIFO is written as it is; a folder fails here as it always has.
    output.file = std::fopen(output.target, "wb");
    return output.file != nullptr ? 0 : errno;
  }
  // Renaming would replace a file the user may not write; refuse as writing it would.
  if (exists && access(output.target, W_OK) != 0) {
    return errno;
  }

  const int length =
      std::snprintf(output.temp, path_capacity, "%s%s%s", output.target, temp_suffix, temp_pattern);
  if (length < 0 || static_cast<std::size_t>(length) >= path_capacity) {
    output.temp[0] = '\0';
    return ENAMETOOLONG;
  }
  const int descriptor = ::mkstemp(output.temp);
  if (descriptor < 0) {
    const int error = errno;
    output.temp[0] = '\0';
    return error;
  }
  if (fchmod(descriptor, mode_for(status, exists)) != 0 ||
      (output.file = fdopen(descriptor, "wb")) == nullptr) {
    const int error = errno;
    close(descriptor);
    unlink(output.temp);
    output.temp[0] = '\0';
    return error;
  }
  return 0;
}

int replace_target(const output_file &output) {
  return std::rename(output.temp, output.target) == 0 ? 0 : errno;
}

bool same_file(const char *first, const char *second) {
  struct stat a {};
  struct stat b {};
  return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}
