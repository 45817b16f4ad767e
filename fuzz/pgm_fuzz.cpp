// Fuzzing the PGM reader: any bytes, as a stream of pictures and as one file,
// read from a stream the reader can measure and from one it cannot. Every
// picture read must be whole (its size, its depth's samples, none above
// maxval) and read back the same from the P5 written of it; a file must read
// as the stream's first picture; every answer must have words; and a stream
// the reader can measure must read as one it cannot, picture for picture.
#include "image/pgm_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/types.h>

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct bytes_left {
  const std::uint8_t *data;
  std::size_t size;
};

ssize_t read_bytes(void *cookie, char *buffer, std::size_t size) {
  auto &left = *static_cast<bytes_left *>(cookie);
  const std::size_t count = size < left.size ? size : left.size;
  std::memcpy(buffer, left.data, count);
  left.data += count;
  left.size -= count;
  return static_cast<ssize_t>(count);
}

// The bytes as a stream: from memory, which the reader can measure, or
// through a cookie without a seek, which it cannot, like a pipe.
std::FILE *open_bytes(const std::uint8_t *data, std::size_t size, bool measurable,
                      bytes_left &left) {
  left = {data, size};
  if (measurable) {
    // fmemopen takes no empty buffer everywhere; the cookie serves that too.
    if (size != 0) {
      return fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    }
  }
  const cookie_io_functions_t functions{read_bytes, nullptr, nullptr, nullptr};
  return fopencookie(&left, "rb", functions);
}

void check_answer(int error) {
  if (describe_pgm_error(error) == nullptr) {
    fail("an answer without words");
  }
}

void check_picture(const pixmap &image) {
  if (image.width == 0 || image.height == 0 || image.maxval == 0 || image.maxval > largest_maxval) {
    fail("a picture read with a size or maxval out of range");
  }
  const std::size_t count = image.width * image.height;
  const bool wide = image.maxval > largest_byte_maxval;
  if ((wide ? image.samples16.size() : image.samples8.size()) != count ||
      !(wide ? image.samples8.empty() : image.samples16.empty())) {
    fail("a picture read with the wrong number of samples");
  }
  for (const unsigned sample : image.samples8) {
    if (sample > image.maxval) {
      fail("a sample above maxval read");
    }
  }
  for (const unsigned sample : image.samples16) {
    if (sample > image.maxval) {
      fail("a sample above maxval read");
    }
  }
  std::vector<unsigned char> file;
  if (encode_pgm(image, file) != 0) {
    fail("a picture read could not be written");
  }
  bytes_left left{};
  std::FILE *stream = open_bytes(file.data(), file.size(), true, left);
  pixmap again;
  if (stream == nullptr || read_pgm_file(stream, again) != 0 || again.width != image.width ||
      again.height != image.height || again.maxval != image.maxval ||
      again.samples8 != image.samples8 || again.samples16 != image.samples16) {
    fail("the P5 written of a picture reads back otherwise");
  }
  static_cast<void>(std::fclose(stream));
}

// What a stream of pictures reads as: its pictures, and the answer that ended it.
struct reading {
  std::vector<pixmap> pictures;
  int end = 0;
};

bool same_picture(const pixmap &a, const pixmap &b) {
  return a.width == b.width && a.height == b.height && a.maxval == b.maxval &&
         a.samples8 == b.samples8 && a.samples16 == b.samples16;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  reading readings[2];
  for (const bool measurable : {true, false}) {
    bytes_left left{};
    std::FILE *stream = open_bytes(data, size, measurable, left);
    if (stream == nullptr) {
      return 0;
    }
    pixmap first;
    pixmap image;
    int error = 0;
    for (int pictures = 0; (error = read_pgm(stream, image)) == 0; ++pictures) {
      check_picture(image);
      if (pictures == 0) {
        first = image;
      }
      readings[measurable ? 0 : 1].pictures.push_back(image);
    }
    check_answer(error);
    readings[measurable ? 0 : 1].end = error;
    static_cast<void>(std::fclose(stream));

    stream = open_bytes(data, size, measurable, left);
    if (stream == nullptr) {
      return 0;
    }
    pixmap whole;
    error = read_pgm_file(stream, whole);
    check_answer(error);
    if (error == 0 && (whole.width != first.width || whole.samples8 != first.samples8 ||
                       whole.samples16 != first.samples16)) {
      fail("a file read otherwise than its stream's first picture");
    }
    static_cast<void>(std::fclose(stream));
  }
  if (readings[0].end != readings[1].end ||
      readings[0].pictures.size() != readings[1].pictures.size() ||
      !std::equal(readings[0].pictures.begin(), readings[0].pictures.end(),
                  readings[1].pictures.begin(), same_picture)) {
    fail("a stream read otherwise where its size can be measured");
  }
  return 0;
}
