// Reading the raw picture file, and writing a picture to an open file.
//
// Files are unbuffered, so a picture moves in one read or write request of the
// system and a write error shows in fwrite itself, not later in a flush.
#include "image/picture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// stdio need not set errno on every failure (a short fwrite, say); EIO keeps
// "failed" from ever reading as success.
int last_error() { return errno != 0 ? errno : EIO; }

} // namespace

int put_picture(std::FILE *file, const raw_image &image) {
  return put_content(file, {image.data(), image.size()});
}

int put_content(std::FILE *file, file_bytes content) {
  errno = 0;
  int error = std::setvbuf(file, nullptr, _IONBF, 0) == 0 ? 0 : last_error();
  if (error == 0 && std::fwrite(content.data, 1, content.size, file) != content.size) {
    error = last_error();
  }
  // A file system that defers its writes reports their failure here.
  errno = 0;
  if (std::fclose(file) != 0 && error == 0) {
    error = last_error();
  }
  return error;
}

int read_raw_image(const char *name, raw_image &image, file_identity *identity) {
  int error = 0;
  std::FILE *file = open_to_read(name, error);
  if (file == nullptr) {
    return error;
  }
  std::size_t got = 0;
  error = identity != nullptr ? identify_file(file, *identity) : 0;
  if (error == 0 && std::setvbuf(file, nullptr, _IONBF, 0) != 0) {
    error = last_error();
  }
  if (error == 0) {
    got = std::fread(image.data(), 1, image.size(), file);
    error = std::ferror(file) != 0 ? last_error() : 0;
  }
  // Nothing was written to this file, so its close has nothing to lose.
  static_cast<void>(std::fclose(file));

  // A short file leaves a defined picture: its bytes, then black.
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(got), image.end(), std::uint8_t{0});
  return error;
}
