// The system's half of writing a picture file: where a name leads, and how a
// file there is replaced whole. raw_image.cpp does the writing itself and
// knows nothing of the system underneath; output_file_posix.cpp and
// output_file_windows.cpp each give these two functions, and same_file from
// raw_image.h, for one system.
#pragma once

#include <cstddef>
#include <cstdio>

// Long enough for any path this program is given; a longer one is refused
// with ENAMETOOLONG rather than cut.
constexpr std::size_t path_capacity = 4096;

// The suffix of the temporary file written beside the target; the system's
// half appends what makes the name unique.
constexpr const char *temp_suffix = ".tmp-";

struct output_file {
  std::FILE *file;            // open for binary writing, at offset 0
  char target[path_capacity]; // the file the name leads to, links followed
  char temp[path_capacity];   // where the bytes go first; empty: straight to target
};

// Opens the file that `name` should be written through. A regular file, or a
// name that does not exist yet, gets a fresh temporary file beside it with the
// permission bits it should end with; anything else (a device, a FIFO) is
// opened itself. Returns 0 or an errno value; on failure nothing is left open
// or created.
[[nodiscard]] int open_output(const char *name, output_file &output);

// Puts the closed temporary file in place of the target in one step. Returns
// 0 or an errno value; the caller removes the temporary file on failure.
[[nodiscard]] int replace_target(const output_file &output);
