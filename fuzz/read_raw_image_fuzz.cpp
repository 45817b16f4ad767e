// Fuzzing the file reader: any file, of any length and content, must read as
// its first 65,536 bytes followed by zeros, and never as an error.
#include "image/picture_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char scratch_name[] = "/tmp/vemdo-fuzz-XXXXXX";

// One scratch file for the whole run, removed when the fuzzer exits.
const char *scratch_file() {
  static const bool made = [] {
    if (mkstemp(scratch_name) < 0) {
      std::perror("mkstemp");
      std::abort();
    }
    return std::atexit([] { std::remove(scratch_name); }) == 0;
  }();
  static_cast<void>(made);
  return scratch_name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *name = scratch_file();
  std::FILE *file = std::fopen(name, "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::perror(name);
    std::abort();
  }

  static raw_image image;
  image.fill(0xA5); // what a previous read left must not show through
  if (const int error = read_raw_image(name, image)) {
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
    std::abort();
  }
  const std::size_t used = std::min(size, picture_size);
  if (!std::equal(data, data + used, image.begin()) ||
      std::any_of(image.begin() + static_cast<std::ptrdiff_t>(used), image.end(),
                  [](std::uint8_t pixel) { return pixel != 0; })) {
    std::fprintf(stderr, "a file of %zu bytes read wrongly\n", size);
    std::abort();
  }
  return 0;
}
