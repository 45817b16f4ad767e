// Reading and writing the raw picture file: 65,536 bytes, no header.
//
// Binary mode throughout, so bytes 10, 13 and 26 pass as they are. Each file
// is read or written in one request and closed within the call. A failure
// comes back as an errno value; nothing is printed here.
#include "image/raw_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// stdio need not set errno on every failure (a short fwrite, say); EIO keeps
// "failed" from ever reading as success.
int last_error() { return errno != 0 ? errno : EIO; }

} // namespace

int read_raw_image(const char *name, raw_image &image) {
  errno = 0;
  std::FILE *file = std::fopen(name, "rb");
  if (file == nullptr) {
    return last_error();
  }
  const std::size_t got = std::fread(image.data(), 1, image.size(), file);
  const int error = std::ferror(file) != 0 ? last_error() : 0;
  // Nothing was written to this file, so its close has nothing to lose.
  static_cast<void>(std::fclose(file));

  // A short file leaves a defined picture: its bytes, then black.
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(got), image.end(), std::uint8_t{0});
  return error;
}

int write_raw_image(const char *name, const raw_image &image) {
  errno = 0;
  std::FILE *file = std::fopen(name, "wb");
  if (file == nullptr) {
    return last_error();
  }
  const std::size_t put = std::fwrite(image.data(), 1, image.size(), file);
  int error = put == image.size() ? 0 : last_error();
  // fclose flushes what stdio still holds: a full disk may show only here.
  errno = 0;
  if (std::fclose(file) != 0 && error == 0) {
    error = last_error();
  }
  return error;
}
