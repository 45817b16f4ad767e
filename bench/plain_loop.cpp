// A peer for vemdo-batch: the simplest loop that still replaces each result
// correctly, as a careful hand-written tool would. For each FILE: open, read,
// close; a private temporary file in DIR, given the mode a new file gets;
// write; close; rename over DIR/<base name>. About eight system calls a
// picture. It keeps no old owner, mode or ACL, checks for no input or result
// reached twice, holds no interrupt: what vemdo-batch spends on those, and on
// the filter, is what it takes over this loop. Built exactly like vemdo-batch.
//   plain_loop DIR FILE...
#include "image/raw_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The whole picture, or what a short file holds of it: the rest stays zero.
bool read_picture(const char *name, raw_image &picture) {
  const int in = open(name, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return false;
  }
  std::size_t got = 0;
  bool failed = false;
  while (got < picture.size()) {
    const ssize_t part = read(in, picture.data() + got, picture.size() - got);
    if (part < 0 && errno == EINTR) {
      continue;
    }
    if (part <= 0) {
      failed = part < 0;
      break;
    }
    got += static_cast<std::size_t>(part);
  }
  std::memset(picture.data() + got, 0, picture.size() - got);
  return close(in) == 0 && !failed;
}

bool write_all(int out, const raw_image &picture) {
  std::size_t put = 0;
  while (put < picture.size()) {
    const ssize_t part = write(out, picture.data() + put, picture.size() - put);
    if (part < 0 && errno == EINTR) {
      continue;
    }
    if (part <= 0) {
      return false;
    }
    put += static_cast<std::size_t>(part);
  }
  return true;
}

// Made private, so that no one reads it half written, then given the mode
// that any new file of this process gets.
bool replace(int directory, const char *temp, const char *name, const raw_image &picture,
             mode_t mode) {
  const int out = openat(directory, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    return false;
  }
  const bool written = fchmod(out, mode) == 0 && write_all(out, picture);
  if (close(out) != 0 || !written || renameat(directory, temp, directory, name) != 0) {
    unlinkat(directory, temp, 0);
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: plain_loop DIR FILE...\n", stderr);
    return EXIT_FAILURE;
  }
  const int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    std::perror(argv[1]);
    return EXIT_FAILURE;
  }
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = 0666 & ~mask;
  // One process writes one temporary file at a time: one name will do.
  char temp[64];
  std::snprintf(temp, sizeof temp, "plain_loop-%ld.tmp", static_cast<long>(getpid()));
  static raw_image picture;
  int status = EXIT_SUCCESS;
  for (int k = 2; k < argc; ++k) {
    const char *slash = std::strrchr(argv[k], '/');
    if (!read_picture(argv[k], picture) ||
        !replace(directory, temp, slash != nullptr ? slash + 1 : argv[k], picture, mode)) {
      std::fprintf(stderr, "plain_loop: %s: %s\n", argv[k], std::strerror(errno));
      status = EXIT_FAILURE;
    }
  }
  return status;
}
