// What the portable half of the picture files (raw_image.cpp) and each
// system's half (output_file_posix.cpp, output_file_windows.cpp) give each
// other. The system's half also defines write_raw_image, describe_error and
// prepare_picture_io from raw_image.h.
#pragma once

#include "image/raw_image.h"

#include <cstdio>

// Writes the picture to a file open for binary writing, then closes it.
// Returns 0 or an errno value; the close's error counts. (raw_image.cpp)
[[nodiscard]] int put_picture(std::FILE *file, const raw_image &image);

// Which file an open stream reads or writes. Returns 0 or an error value.
// (the system's half)
[[nodiscard]] int identify_file(std::FILE *file, file_identity &identity);
