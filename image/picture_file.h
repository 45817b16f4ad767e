// The raw picture file: reading one, and writing a picture to a file already
// open. The same on every system.
//
// Usage:
//   raw_image picture;
//   file_identity input{};
//   if (const int error = read_raw_image("in.256", picture, &input)) {
//     ... describe_error(error) ...
//   }
//
// A file shorter than a picture is not an error: its bytes fill the leading
// pixels and every other pixel is 0. Bytes past the first 65,536 are ignored.
// Binary throughout, so bytes 10, 13 and 26 pass as they are. Errors come back
// as values (0: none); nothing is printed.
#pragma once

#include "image/file_bytes.h"
#include "image/raw_image.h"
#include "platform/files.h"

#include <cstdio>

// Opens, reads and closes the file. `identity`, when given, receives which
// file was read. 0 or an error value.
[[nodiscard]] int read_raw_image(const char *name, raw_image &image,
                                 file_identity *identity = nullptr);

// Writes the picture to a file open for binary writing, in one request of the
// system, then closes it. 0 or an errno value; the close's error counts.
[[nodiscard]] int put_picture(std::FILE *file, const raw_image &image);
// The same for any file's content.
[[nodiscard]] int put_content(std::FILE *file, file_bytes content);
