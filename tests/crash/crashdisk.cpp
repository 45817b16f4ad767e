// crashdisk IMAGE MOUNTPOINT SEED: a disk with a volatile write cache that the
// tests can lose. It serves IMAGE as MOUNTPOINT/disk, for a loop device, and
// holds every write in memory until the next fsync (the loop device's flush)
// writes them to IMAGE. MOUNTPOINT/control reads back the counts and takes
//   cut none|random     the power fails now: no pending write, or a random set
//                       of whole 4 KiB blocks of them, reaches IMAGE, and every
//                       later read, write and flush fails with EIO;
//   arm K none|random   count flushes from zero and cut so at the K-th, before
//                       it is honoured (K 0: only count).
// Unmounted cleanly, it writes what it still holds. Single-threaded, so
// requests are taken one at a time in the kernel's order.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t block_size = 4096;
constexpr const char *disk_path = "/disk";
constexpr const char *control_path = "/control";

using block = std::array<char, block_size>;

enum class keep_mode { none, random };

struct disk_state {
  int image = -1;
  off_t size = 0;
  // The cache: the latest content of each block written since the last flush.
  std::map<std::uint64_t, block> pending;
  std::mt19937_64 chance;
  std::uint64_t flushes = 0;
  std::uint64_t writes = 0;
  std::uint64_t cut_at = 0;
  keep_mode cut_keep = keep_mode::none;
  bool dead = false;
  std::string last_cut;
};

disk_state disk;

bool write_block(std::uint64_t number, const block &data) {
  const auto offset = static_cast<off_t>(number * block_size);
  const auto length =
      static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(block_size), disk.size - offset));
  return pwrite(disk.image, data.data(), length, offset) == static_cast<ssize_t>(length);
}

void load_block(std::uint64_t number, block &data) {
  const auto found = disk.pending.find(number);
  if (found != disk.pending.end()) {
    data = found->second;
    return;
  }
  data.fill(0);
  const auto offset = static_cast<off_t>(number * block_size);
  if (pread(disk.image, data.data(), block_size, offset) < 0) {
    data.fill(0);
  }
}

int flush_pending() {
  for (const auto &[number, data] : disk.pending) {
    if (!write_block(number, data)) {
      return -EIO;
    }
  }
  disk.pending.clear();
  return 0;
}

void cut(keep_mode keep) {
  std::size_t kept = 0;
  const std::size_t held = disk.pending.size();
  std::bernoulli_distribution coin(0.5);
  for (const auto &[number, data] : disk.pending) {
    if (keep == keep_mode::random && coin(disk.chance)) {
      write_block(number, data);
      ++kept;
    }
  }
  disk.pending.clear();
  disk.dead = true;
  disk.last_cut = "kept " + std::to_string(kept) + " of " + std::to_string(held) + " blocks";
}

bool parse_keep(const char *word, keep_mode &keep) {
  if (std::strcmp(word, "none") == 0) {
    keep = keep_mode::none;
  } else if (std::strcmp(word, "random") == 0) {
    keep = keep_mode::random;
  } else {
    return false;
  }
  return true;
}

int control_command(const char *text, std::size_t length) {
  const std::string line(text, length);
  std::array<char, 16> verb{};
  std::array<char, 16> keep_word{};
  unsigned long long count = 0;
  keep_mode keep = keep_mode::none;
  if (std::sscanf(line.c_str(), "cut %15s", keep_word.data()) == 1 &&
      parse_keep(keep_word.data(), keep)) {
    if (!disk.dead) {
      cut(keep);
    }
    return 0;
  }
  if (std::sscanf(line.c_str(), "%15s %llu %15s", verb.data(), &count, keep_word.data()) == 3 &&
      std::strcmp(verb.data(), "arm") == 0 && parse_keep(keep_word.data(), keep)) {
    disk.flushes = 0;
    disk.cut_at = count;
    disk.cut_keep = keep;
    return 0;
  }
  return -EINVAL;
}

std::string control_text() {
  return "flushes " + std::to_string(disk.flushes) + " writes " + std::to_string(disk.writes) +
         " pending " + std::to_string(disk.pending.size()) + " dead " +
         std::to_string(static_cast<int>(disk.dead)) + (disk.dead ? " " + disk.last_cut : "") +
         "\n";
}

int do_getattr(const char *path, struct stat *status, fuse_file_info * /*file*/) {
  *status = {};
  if (std::strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0700;
    status->st_nlink = 2;
  } else if (std::strcmp(path, disk_path) == 0) {
    status->st_mode = S_IFREG | 0600;
    status->st_nlink = 1;
    status->st_size = disk.size;
  } else if (std::strcmp(path, control_path) == 0) {
    status->st_mode = S_IFREG | 0600;
    status->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

int do_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t /*offset*/,
               fuse_file_info * /*file*/, fuse_readdir_flags /*flags*/) {
  if (std::strcmp(path, "/") != 0) {
    return -ENOENT;
  }
  for (const char *name : {".", "..", disk_path + 1, control_path + 1}) {
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int do_open(const char *path, fuse_file_info *file) {
  if (std::strcmp(path, disk_path) != 0 && std::strcmp(path, control_path) != 0) {
    return -ENOENT;
  }
  // Past the kernel's page cache, so that the loop device's writes and
  // flushes all reach this program.
  file->direct_io = 1;
  return 0;
}

int do_truncate(const char *path, off_t /*size*/, fuse_file_info * /*file*/) {
  return std::strcmp(path, control_path) == 0 ? 0 : -EPERM;
}

int do_read(const char *path, char *buffer, std::size_t size, off_t offset,
            fuse_file_info * /*file*/) {
  if (std::strcmp(path, control_path) == 0) {
    const std::string text = control_text();
    if (offset >= static_cast<off_t>(text.size())) {
      return 0;
    }
    const std::size_t length = std::min(size, text.size() - static_cast<std::size_t>(offset));
    text.copy(buffer, length, static_cast<std::size_t>(offset));
    return static_cast<int>(length);
  }
  if (disk.dead) {
    return -EIO;
  }
  if (offset >= disk.size) {
    return 0;
  }
  size = std::min(size, static_cast<std::size_t>(disk.size - offset));
  block data{};
  for (std::size_t done = 0; done < size;) {
    const auto position = static_cast<std::uint64_t>(offset) + done;
    const std::size_t within = position % block_size;
    const std::size_t length = std::min(size - done, block_size - within);
    load_block(position / block_size, data);
    std::memcpy(buffer + done, data.data() + within, length);
    done += length;
  }
  return static_cast<int>(size);
}

int do_write(const char *path, const char *buffer, std::size_t size, off_t offset,
             fuse_file_info * /*file*/) {
  if (std::strcmp(path, control_path) == 0) {
    const int status = control_command(buffer, size);
    return status == 0 ? static_cast<int>(size) : status;
  }
  if (disk.dead) {
    return -EIO;
  }
  if (offset + static_cast<off_t>(size) > disk.size) {
    return -ENOSPC;
  }
  ++disk.writes;
  block data{};
  for (std::size_t done = 0; done < size;) {
    const auto position = static_cast<std::uint64_t>(offset) + done;
    const std::size_t within = position % block_size;
    const std::size_t length = std::min(size - done, block_size - within);
    if (length != block_size) {
      load_block(position / block_size, data);
    }
    std::memcpy(data.data() + within, buffer + done, length);
    disk.pending[position / block_size] = data;
    done += length;
  }
  return static_cast<int>(size);
}

int do_fsync(const char *path, int /*data_only*/, fuse_file_info * /*file*/) {
  if (std::strcmp(path, disk_path) != 0) {
    return 0;
  }
  if (disk.dead) {
    return -EIO;
  }
  ++disk.flushes;
  if (disk.cut_at != 0 && disk.flushes == disk.cut_at) {
    cut(disk.cut_keep);
    return -EIO;
  }
  return flush_pending();
}

// A clean unmount: the power stays on, so the disk writes its cache out.
void do_destroy(void * /*private_data*/) {
  if (!disk.dead) {
    flush_pending();
  }
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IMAGE MOUNTPOINT SEED\n", argv[0]);
    return 2;
  }
  disk.image = open(argv[1], O_RDWR);
  struct stat status {};
  if (disk.image < 0 || fstat(disk.image, &status) != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  disk.size = status.st_size;
  disk.chance.seed(std::strtoull(argv[3], nullptr, 10));

  fuse_operations operations{};
  operations.getattr = do_getattr;
  operations.readdir = do_readdir;
  operations.open = do_open;
  operations.truncate = do_truncate;
  operations.read = do_read;
  operations.write = do_write;
  operations.fsync = do_fsync;
  operations.destroy = do_destroy;
  std::array<char *, 6> fuse_arguments{argv[0],
                                       const_cast<char *>("-f"),
                                       const_cast<char *>("-s"),
                                       const_cast<char *>("-o"),
                                       const_cast<char *>("fsname=crashdisk"),
                                       argv[2]};
  return fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(), &operations,
                   nullptr);
}
