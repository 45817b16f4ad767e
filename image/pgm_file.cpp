// Reading and writing netpbm PGM files.
//
// The header and a P2 raster are read a character at a time, as netpbm's own
// readers read them, so that a stream is left just after its picture; a P5
// raster moves in blocks, each as large as all before it, so that memory
// follows the bytes that actually came.
#include "image/pgm_file.h"

#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr int magic_letter = 'P';
constexpr int plain_digit = '2';
constexpr int raw_digit = '5';
constexpr int plain_color_digit = '3';
constexpr int raw_color_digit = '6';
constexpr int pam_digit = '7';
constexpr int comment_start = '#';

// The first block of a raster, in bytes: all a header that lies about its
// size can make the reader hold before its input runs out.
constexpr std::size_t first_block_bytes = std::size_t{1} << 20;
// The most samples a picture may have: the bytes of two-byte samples must be
// addressable, and then width * height cannot overflow either.
constexpr std::uint64_t largest_sample_count = static_cast<std::uint64_t>(PTRDIFF_MAX) / 2;
// "P5\n", two sizes of up to 20 digits, a maxval of 5 and three separators.
constexpr std::size_t header_capacity = 64;
// A 16-bit raster goes to a stream through a buffer of this many bytes.
constexpr std::size_t write_block_bytes = 16384;

struct pgm_words {
  int error;
  const char *words;
};
constexpr pgm_words error_words[] = {
    {pgm_end_of_stream, "no picture left in the stream"},
    {pgm_not_pgm, "not a PGM picture: it begins with neither P5 nor P2"},
    {pgm_color_ppm, "a color PPM picture, not a gray PGM: make it gray first, with netpbm's "
                    "ppmtopgm"},
    {pgm_pam, "a PAM picture, not PGM: make it a PGM first, with netpbm's pamtopnm (and "
              "ppmtopgm after it for a color one)"},
    {pgm_truncated_header, "PGM header cut short: it ends before width, height and maxval"},
    {pgm_bad_header, "PGM header with something other than a decimal number where width, "
                     "height or maxval goes"},
    {pgm_zero_size, "PGM picture of width or height 0"},
    {pgm_bad_maxval, "PGM maxval out of range: it must be 1 to 65535"},
    {pgm_too_large, "PGM picture too large: its width times its height is past what memory "
                    "can address"},
    {pgm_truncated_data, "PGM picture cut short: it ends before its last sample"},
    {pgm_bad_sample, "plain PGM (P2) sample that is not a decimal number"},
    {pgm_sample_above_maxval, "PGM sample above the picture's maxval"},
    {pgm_trailing_data, "more bytes after the PGM picture: a file is to hold one picture only"},
};

// stdio need not set errno on every failure; EIO keeps "failed" from ever
// reading as success.
int last_error() { return errno != 0 ? errno : EIO; }

// What C's isspace calls whitespace, whatever the locale.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The next character, a comment (# to the end of its line) read as the
// character that ends its line, as netpbm reads one: so a comment also ends a
// number. A comment of any length costs no memory.
int next_character(std::FILE *stream) {
  int c = std::getc(stream);
  if (c == comment_start) {
    do {
      c = std::getc(stream);
    } while (c != EOF && c != '\n' && c != '\r');
  }
  return c;
}

enum class number_status { read, input_ended, not_a_number, failed };
struct number {
  number_status status;
  std::uint64_t value;
};

// A decimal number after any whitespace, and the one character that ends it
// (end of input ends it too). A number above `limit` reads as limit + 1,
// however many digits it has.
number read_number(std::FILE *stream, std::uint64_t limit) {
  int c = next_character(stream);
  while (is_space(c)) {
    c = next_character(stream);
  }
  if (c == EOF) {
    return {std::ferror(stream) != 0 ? number_status::failed : number_status::input_ended, 0};
  }
  if (!is_digit(c)) {
    return {number_status::not_a_number, 0};
  }
  std::uint64_t value = 0;
  do {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = digit <= limit && value <= (limit - digit) / 10 ? value * 10 + digit : limit + 1;
    c = next_character(stream);
  } while (is_digit(c));
  if (c == EOF && std::ferror(stream) != 0) {
    return {number_status::failed, 0};
  }
  return {number_status::read, value};
}

// The error for a number of the header that could not be read.
int header_error(number_status status) {
  switch (status) {
  case number_status::input_ended:
    return pgm_truncated_header;
  case number_status::not_a_number:
    return pgm_bad_header;
  default:
    return last_error();
  }
}

// The bytes left in a stream that is a regular file, from where it stands,
// into `left`; 0 where it cannot tell (a pipe, a terminal, a device). 0, or
// an errno value if the stream could not be put back where it stood.
int bytes_left(std::FILE *stream, std::uint64_t &left) {
  left = 0;
  const long here = std::ftell(stream);
  if (here >= 0 && std::fseek(stream, 0, SEEK_END) == 0) {
    const long end = std::ftell(stream);
    if (std::fseek(stream, here, SEEK_SET) != 0) {
      return last_error();
    }
    left = end > here ? static_cast<std::uint64_t>(end - here) : 0;
  }
  // A pipe's ESPIPE is no error of the read.
  errno = 0;
  return 0;
}

// Room for the next block of samples: as many again as are there, at least a
// first block, at most the picture; the whole picture at once when the
// stream is known to hold at least `least_bytes` bytes a sample for all of
// them. Fresh memory costs most on its first touch, so that halves the cost of
// a large picture. 0 or ENOMEM.
template <typename Sample> int grow(std::vector<Sample> &samples, std::size_t count, bool whole) {
  const std::size_t room =
      whole ? count
            : std::min(count, std::max(samples.size() * 2, first_block_bytes / sizeof(Sample)));
  try {
    samples.reserve(room);
    samples.resize(room);
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  return 0;
}

template <typename Sample> int check_maxval(const std::vector<Sample> &samples, unsigned maxval) {
  const bool above = std::any_of(samples.begin(), samples.end(),
                                 [maxval](Sample sample) { return sample > maxval; });
  return above ? pgm_sample_above_maxval : 0;
}

template <typename Sample>
int read_raw_samples(std::FILE *stream, std::size_t count, unsigned maxval, bool whole,
                     std::vector<Sample> &samples) {
  samples.clear();
  while (samples.size() < count) {
    const std::size_t have = samples.size();
    if (const int error = grow(samples, count, whole)) {
      return error;
    }
    const std::size_t wanted = samples.size() - have;
    if (std::fread(samples.data() + have, sizeof(Sample), wanted, stream) != wanted) {
      return std::ferror(stream) != 0 ? last_error() : pgm_truncated_data;
    }
  }
  if constexpr (sizeof(Sample) == 2) {
    // Big-endian in the file, the host's order in memory, whatever the host.
    for (Sample &sample : samples) {
      unsigned char pair[2];
      std::memcpy(pair, &sample, sizeof pair);
      sample = static_cast<Sample>(pair[0] << 8 | pair[1]);
    }
  }
  return check_maxval(samples, maxval);
}

template <typename Sample>
int read_plain_samples(std::FILE *stream, std::size_t count, unsigned maxval, bool whole,
                       std::vector<Sample> &samples) {
  samples.clear();
  for (std::size_t k = 0; k < count; ++k) {
    if (k == samples.size()) {
      if (const int error = grow(samples, count, whole)) {
        return error;
      }
    }
    const number sample = read_number(stream, maxval);
    switch (sample.status) {
    case number_status::read:
      break;
    case number_status::input_ended:
      return pgm_truncated_data;
    case number_status::not_a_number:
      return pgm_bad_sample;
    default:
      return last_error();
    }
    if (sample.value > maxval) {
      return pgm_sample_above_maxval;
    }
    samples[k] = static_cast<Sample>(sample.value);
  }
  return 0;
}

// A plain sample takes at least a byte of the file, a raw one its size.
template <typename Sample>
int read_samples(std::FILE *stream, bool plain, std::size_t count, unsigned maxval,
                 std::vector<Sample> &samples) {
  std::uint64_t left = 0;
  if (const int error = bytes_left(stream, left)) {
    return error;
  }
  const bool whole = left / (plain ? 1 : sizeof(Sample)) >= count;
  return plain ? read_plain_samples(stream, count, maxval, whole, samples)
               : read_raw_samples(stream, count, maxval, whole, samples);
}

// The picture whose first character, not whitespace, is `first`.
int read_picture(std::FILE *stream, int first, pixmap &image) {
  const int kind = std::getc(stream);
  if (first != magic_letter) {
    return pgm_not_pgm;
  }
  switch (kind) {
  case plain_digit:
  case raw_digit:
    break;
  case plain_color_digit:
  case raw_color_digit:
    return pgm_color_ppm;
  case pam_digit:
    return pgm_pam;
  case EOF:
    return std::ferror(stream) != 0 ? last_error() : pgm_truncated_header;
  default:
    return pgm_not_pgm;
  }
  const number width = read_number(stream, largest_sample_count);
  if (width.status != number_status::read) {
    return header_error(width.status);
  }
  const number height = read_number(stream, largest_sample_count);
  if (height.status != number_status::read) {
    return header_error(height.status);
  }
  const number maxval = read_number(stream, largest_maxval);
  if (maxval.status != number_status::read) {
    return header_error(maxval.status);
  }
  // The character that ends maxval is the raster's separator; the end of the
  // input there leaves the header without it.
  if (std::feof(stream) != 0) {
    return pgm_truncated_header;
  }
  if (width.value == 0 || height.value == 0) {
    return pgm_zero_size;
  }
  if (maxval.value == 0 || maxval.value > largest_maxval) {
    return pgm_bad_maxval;
  }
  if (width.value > largest_sample_count / height.value) {
    return pgm_too_large;
  }
  const auto count = static_cast<std::size_t>(width.value * height.value);
  const auto depth = static_cast<unsigned>(maxval.value);
  const bool plain = kind == plain_digit;
  int error = 0;
  if (depth <= largest_byte_maxval) {
    std::vector<std::uint16_t>().swap(image.samples16);
    error = read_samples(stream, plain, count, depth, image.samples8);
  } else {
    std::vector<std::uint8_t>().swap(image.samples8);
    error = read_samples(stream, plain, count, depth, image.samples16);
  }
  if (error == 0) {
    image.width = static_cast<std::size_t>(width.value);
    image.height = static_cast<std::size_t>(height.value);
    image.maxval = depth;
  }
  return error;
}

// What a failed read leaves: no picture, its memory kept for the next.
void empty(pixmap &image) {
  image.width = 0;
  image.height = 0;
  image.maxval = 0;
  image.samples8.clear();
  image.samples16.clear();
}

// "P5\n<width> <height>\n<maxval>\n" into `header`; its length.
std::size_t put_header(const pixmap &image, char (&header)[header_capacity]) {
  char *at = header;
  char *const end = header + header_capacity;
  *at++ = static_cast<char>(magic_letter);
  *at++ = static_cast<char>(raw_digit);
  *at++ = '\n';
  at = std::to_chars(at, end, image.width).ptr;
  *at++ = ' ';
  at = std::to_chars(at, end, image.height).ptr;
  *at++ = '\n';
  at = std::to_chars(at, end, image.maxval).ptr;
  *at++ = '\n';
  return static_cast<std::size_t>(at - header);
}

// Whether `image` is whole: its maxval in range, and as many samples of its
// depth as its size, none of the other.
bool is_whole(const pixmap &image) {
  const bool wide = image.maxval > largest_byte_maxval;
  const std::size_t count = wide ? image.samples16.size() : image.samples8.size();
  return image.maxval >= 1 && image.maxval <= largest_maxval && image.width != 0 &&
         count / image.width == image.height && count % image.width == 0 &&
         (wide ? image.samples8.empty() : image.samples16.empty());
}

// A 16-bit sample's two bytes as the file holds them: big-endian.
void put_wide(std::uint16_t sample, unsigned char *bytes) {
  bytes[0] = static_cast<unsigned char>(sample >> 8);
  bytes[1] = static_cast<unsigned char>(sample & 0xFF);
}

} // namespace

const char *describe_pgm_error(int error) {
  for (const pgm_words &entry : error_words) {
    if (entry.error == error) {
      return entry.words;
    }
  }
  return describe_error(error);
}

int read_pgm(std::FILE *stream, pixmap &image) {
  errno = 0;
  int c = std::getc(stream);
  while (is_space(c)) {
    c = std::getc(stream);
  }
  int error = 0;
  if (c == EOF) {
    error = std::ferror(stream) != 0 ? last_error() : pgm_end_of_stream;
  } else {
    error = read_picture(stream, c, image);
  }
  if (error != 0) {
    empty(image);
  }
  return error;
}

int read_pgm_file(std::FILE *file, pixmap &image) {
  int error = read_pgm(file, image);
  if (error == pgm_end_of_stream) {
    return pgm_truncated_header;
  }
  if (error != 0) {
    return error;
  }
  int c = std::getc(file);
  while (is_space(c)) {
    c = std::getc(file);
  }
  if (c != EOF) {
    error = pgm_trailing_data;
  } else if (std::ferror(file) != 0) {
    error = last_error();
  }
  if (error != 0) {
    empty(image);
  }
  return error;
}

int encode_pgm(const pixmap &image, std::vector<unsigned char> &file) {
  if (!is_whole(image)) {
    return EINVAL;
  }
  char header[header_capacity];
  const std::size_t length = put_header(image, header);
  const bool wide = image.maxval > largest_byte_maxval;
  const std::size_t raster = wide ? image.samples16.size() * 2 : image.samples8.size();
  file.clear();
  try {
    file.reserve(length + raster);
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  file.insert(file.end(), header, header + length);
  if (!wide) {
    file.insert(file.end(), image.samples8.begin(), image.samples8.end());
    return 0;
  }
  file.resize(length + raster);
  unsigned char *at = file.data() + length;
  for (const std::uint16_t sample : image.samples16) {
    put_wide(sample, at);
    at += 2;
  }
  return 0;
}

int write_pgm(std::FILE *stream, const pixmap &image) {
  if (!is_whole(image)) {
    return EINVAL;
  }
  errno = 0;
  char header[header_capacity];
  const std::size_t length = put_header(image, header);
  if (std::fwrite(header, 1, length, stream) != length) {
    return last_error();
  }
  if (image.maxval <= largest_byte_maxval) {
    const std::size_t size = image.samples8.size();
    if (std::fwrite(image.samples8.data(), 1, size, stream) != size) {
      return last_error();
    }
  } else {
    unsigned char block[write_block_bytes];
    std::size_t filled = 0;
    for (std::size_t k = 0; k < image.samples16.size(); ++k) {
      put_wide(image.samples16[k], block + filled);
      filled += 2;
      if (filled == write_block_bytes || k + 1 == image.samples16.size()) {
        if (std::fwrite(block, 1, filled, stream) != filled) {
          return last_error();
        }
        filled = 0;
      }
    }
  }
  return std::fflush(stream) != 0 ? last_error() : 0;
}
