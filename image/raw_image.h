// raw_image: one 256 x 256 grayscale picture, and its file form.
//
// Pixel layout: one unsigned byte per pixel, gray level 0 (black) to 255
// (white), row after row from row 0, each row from column 0. The pixel of row y
// and column x (both from 0) is element y * picture_side + x. The file form is
// the same 65,536 bytes in the same order, with no header and no padding.
//
// Usage:
//   prepare_picture_io();                      // first thing in main
//   raw_image picture;
//   file_identity input{};
//   if (const int error = read_raw_image("in.256", picture, &input)) {
//     ... describe_error(error) ...
//   }
//   write_leftover leftover{};
//   if (const int error = write_raw_image("out.256", picture, &input, leftover)) {
//     ... error == output_is_input: "out.256" leads to the file read as "in.256" ...
//     ... leftover.path[0] != '\0': a temporary file stayed behind ...
//   }
//
// Both calls open, use and close their file within the call, and return 0 on
// success or a value that says why the file could not be read or written: an
// errno value, or on Windows also a system error code (describe_error gives
// the words for either). A file shorter than a picture is not an error: its
// bytes fill the leading pixels and every other pixel is 0. Bytes past the
// first 65,536 are ignored.
//
// write_raw_image replaces a regular file whole or not at all: the picture goes
// to a temporary file in the same folder, which is then renamed over it. Links
// are followed by the system, never by this code. Where the name leads to
// something else (a device, a FIFO, a pipe) the picture is written straight
// through. How each system keeps the old file's owner, mode and ACL, and what an
// interrupt does meanwhile, is told at the top of output_file_<system>.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int picture_side = 256;
constexpr std::size_t picture_size = std::size_t{picture_side} * picture_side;

using raw_image = std::array<std::uint8_t, picture_size>;
static_assert(sizeof(raw_image) == 65536, "a picture is exactly its 65,536 pixel bytes");

// Long enough for any path this program is given; a longer one is refused
// with ENAMETOOLONG rather than cut.
constexpr std::size_t path_capacity = 4096;

// Which file a name led to when it was opened: device and inode on POSIX,
// volume and file index on Windows.
struct file_identity {
  std::uint64_t device;
  std::uint64_t file;
};

// write_raw_image's answer when the name leads to the file `input` names.
constexpr int output_is_input = -1;

// A temporary file that a failed write could not remove: its path (empty when
// none was left) and the reason it stayed.
struct write_leftover {
  char path[path_capacity];
  int error;
};

// Call once, first. A write to a pipe whose reader has gone, or past a file
// size limit, then comes back as an error from the write instead of ending the
// process; and standard input, output and error are open, so that no file
// the program opens can take their place (and a message land in a picture).
void prepare_picture_io();

// For a process that writes from several threads and must end soon: from now
// on, a write that has not made its temporary file yet fails with ECANCELED,
// and this returns once no temporary file of the process is left, every write
// that had one renamed into place or removed.
void stop_writing();

// `identity`, when given, receives which file was read.
[[nodiscard]] int read_raw_image(const char *name, raw_image &image,
                                 file_identity *identity = nullptr);

// `input`, when given, is a file the name must not lead to: if it does,
// nothing is written and the answer is output_is_input.
[[nodiscard]] int write_raw_image(const char *name, const raw_image &image,
                                  const file_identity *input, write_leftover &leftover);

// The system's words for an error these calls returned (not output_is_input).
const char *describe_error(int error);
