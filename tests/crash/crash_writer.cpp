// crash_writer plain|fsync FROM TO NAME...: the two writers the crash check
// weighs vemdo-batch against. Each copies FROM/NAME to a temporary file in TO
// and renames it over TO/NAME. plain does only that, as a careless program
// would; fsync flushes each file's data before its rename and TO once at the
// end, so every result is on the disk when it exits 0.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t chunk_size = 65536;

int fail(const std::string &name, int error) {
  std::fprintf(stderr, "crash_writer: %s: %s\n", name.c_str(), std::strerror(error));
  return 1;
}

// Copies from to a new file temp in the directory to, flushing it first when
// asked; returns 0 or the errno of the step that failed.
int copy(int from, int to, const char *temp, bool flush) {
  const int out = openat(to, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    return errno;
  }
  std::vector<char> buffer(chunk_size);
  int error = 0;
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    if (write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
      error = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (error == 0 && flush && fsync(out) != 0) {
    error = errno;
  }
  if (close(out) != 0 && error == 0) {
    error = errno;
  }
  return error;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 4 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "fsync") != 0)) {
    std::fprintf(stderr, "usage: crash_writer plain|fsync FROM TO NAME...\n");
    return 2;
  }
  const bool flush = std::strcmp(argv[1], "fsync") == 0;
  const int from_directory = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int to_directory = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (from_directory < 0 || to_directory < 0) {
    return fail(from_directory < 0 ? argv[2] : argv[3], errno);
  }
  for (int index = 4; index < argc; ++index) {
    const char *name = argv[index];
    std::array<char, 32> temp{};
    std::snprintf(temp.data(), temp.size(), "vemdo-%08d.tmp", index);
    const int from = openat(from_directory, name, O_RDONLY | O_CLOEXEC);
    if (from < 0) {
      return fail(name, errno);
    }
    int error = copy(from, to_directory, temp.data(), flush);
    close(from);
    if (error == 0 && renameat(to_directory, temp.data(), to_directory, name) != 0) {
      error = errno;
    }
    if (error != 0) {
      return fail(name, error);
    }
  }
  if (flush && fsync(to_directory) != 0) {
    return fail(argv[3], errno);
  }
  return 0;
}
