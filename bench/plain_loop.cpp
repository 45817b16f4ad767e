// A peer for vemdo-batch: the simplest loop that still replaces each result
// correctly, as a careful hand-written tool would. For each FILE: open, read,
// close; a private temporary file in DIR, given the mode a new file gets;
// write; close; rename over DIR/<base name>. About eight system calls a
// picture. It keeps no old owner, mode or ACL, checks for no input or result
// reached twice, holds no interrupt: what vemdo-batch spends on those, and on
// the filter, is what it takes over this loop. Built exactly like vemdo-batch.
// Made durable, as peers for vemdo-batch --sync (bench/sync.sh): with --fsync,
// each file is fsynced before its rename and the directory after it, as
// rsync --fsync and most careful tools do; with --group=syncfs or
// --group=fdatasync, files are written in groups of group_size under names of
// their own, writeback started for each, then flushed (one syncfs, or an
// fdatasync each), renamed, and the directory fsynced once.
//   plain_loop [--fsync | --group=syncfs | --group=fdatasync] DIR FILE...
#include "image/raw_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class durability { none, fsync_each, group_syncfs, group_fdatasync };
constexpr std::size_t group_size = 256;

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
             mode_t mode, bool flush) {
  const int out = openat(directory, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    return false;
  }
  const bool written =
      fchmod(out, mode) == 0 && write_all(out, picture) && (!flush || fsync(out) == 0);
  if (close(out) != 0 || !written || renameat(directory, temp, directory, name) != 0) {
    unlinkat(directory, temp, 0);
    return false;
  }
  return !flush || fsync(directory) == 0;
}

// A group's files, written and open, waiting for their flush.
struct pending {
  int file;
  std::string temp;
  std::string name;
};

#ifdef __linux__
bool start_writeback(int file) { return sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE) == 0; }
bool flush_file_system(int directory) { return syncfs(directory) == 0; }
#else
bool start_writeback(int /*file*/) { return true; }
bool flush_file_system(int /*directory*/) {
  sync();
  return true;
}
#endif

// Flushes the group's data, renames each file, and flushes the directory.
bool commit(int directory, std::vector<pending> &group, durability how) {
  bool ok = how != durability::group_syncfs || flush_file_system(directory);
  for (const pending &entry : group) {
    ok = (how != durability::group_fdatasync || fdatasync(entry.file) == 0) && ok;
    ok = close(entry.file) == 0 && ok;
  }
  for (const pending &entry : group) {
    ok = ok && renameat(directory, entry.temp.c_str(), directory, entry.name.c_str()) == 0;
  }
  group.clear();
  return fsync(directory) == 0 && ok;
}

// The files in groups, each under a name of its own (the temporary name and
// its number), writeback started as each is written; a failure ends the loop.
int grouped_loop(int directory, const char *temp, mode_t mode, durability how, char **files,
                 int count) {
  static raw_image picture;
  std::vector<pending> group;
  for (int k = 0; k < count; ++k) {
    const char *slash = std::strrchr(files[k], '/');
    const std::string own = std::string(temp) + "." + std::to_string(k);
    const int out = openat(directory, own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 || !read_picture(files[k], picture) || fchmod(out, mode) != 0 ||
        !write_all(out, picture) || !start_writeback(out)) {
      std::fprintf(stderr, "plain_loop: %s: %s\n", files[k], std::strerror(errno));
      return EXIT_FAILURE;
    }
    group.push_back({out, own, slash != nullptr ? slash + 1 : files[k]});
    if ((group.size() == group_size || k + 1 == count) && !commit(directory, group, how)) {
      std::perror("plain_loop: flush");
      return EXIT_FAILURE;
    }
  }
  return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char **argv) {
  durability how = durability::none;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--fsync") == 0) {
    how = durability::fsync_each;
  } else if (argc > 1 && std::strcmp(argv[1], "--group=syncfs") == 0) {
    how = durability::group_syncfs;
  } else if (argc > 1 && std::strcmp(argv[1], "--group=fdatasync") == 0) {
    how = durability::group_fdatasync;
  }
  first += how != durability::none ? 1 : 0;
  if (argc < first + 1) {
    std::fputs("usage: plain_loop [--fsync | --group=syncfs | --group=fdatasync] DIR FILE...\n",
               stderr);
    return EXIT_FAILURE;
  }
  const int directory = open(argv[first], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    std::perror(argv[first]);
    return EXIT_FAILURE;
  }
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t mode = 0666 & ~mask;
  // One process writes one temporary file at a time: one name will do.
  char temp[64];
  std::snprintf(temp, sizeof temp, "plain_loop-%ld.tmp", static_cast<long>(getpid()));
  static raw_image picture;
  if (how == durability::group_syncfs || how == durability::group_fdatasync) {
    return grouped_loop(directory, temp, mode, how, argv + first + 1, argc - first - 1);
  }
  int status = EXIT_SUCCESS;
  for (int k = first + 1; k < argc; ++k) {
    const char *slash = std::strrchr(argv[k], '/');
    if (!read_picture(argv[k], picture) ||
        !replace(directory, temp, slash != nullptr ? slash + 1 : argv[k], picture, mode,
                 how == durability::fsync_each)) {
      std::fprintf(stderr, "plain_loop: %s: %s\n", argv[k], std::strerror(errno));
      status = EXIT_FAILURE;
    }
  }
  return status;
}
