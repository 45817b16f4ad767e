// Writing a picture to its output name, replacing an old file whole or not at
// all. One implementation a system: replace_file_posix.cpp and
// replace_file_windows.cpp, whose top comments tell how each keeps the old
// file's owner, mode and ACL, and what an interrupt does meanwhile.
//
// Usage:
//   write_leftover leftover{};
//   if (const int error = write_raw_image(working_directory(), "out.256", picture,
//                                         &input, nullptr, leftover)) {
//     ... error == output_is_input: "out.256" leads to the file read as input ...
//     ... leftover.path[0] != '\0': a temporary file stayed behind ...
//   }
//
// The picture goes to a temporary file in the same directory, which is then
// renamed over the name. Links are followed by the system, never by this
// code. Where the name leads to something else (a device, a FIFO, a pipe) the
// picture is written straight through.
#pragma once

#include "image/raw_image.h"
#include "image/result_record.h"
#include "platform/files.h"

// write_raw_image's answer when the name leads to the file `input` names.
constexpr int output_is_input = -1;
// Its answer when the name leads to a file in the record of the run's results.
constexpr int output_is_result = -2;
// Its answer when the name leads to a regular file that no name reaches any
// more (deleted, or replaced by an earlier result), where the picture would be
// lost.
constexpr int output_is_gone = -3;

// A temporary file that a failed write could not remove (empty when none was
// left): its name in the directory the output name's last part is in, or,
// when the name led there through a link, its whole path; and the reason it
// stayed.
struct write_leftover {
  char path[path_capacity];
  int error;
};

// Writes `image` to `name`, relative to `directory`. `input`, when given, is a
// file the name must not lead to: if it does, nothing is written and the
// answer is output_is_input. `record`, when given, holds files the name must
// not lead to either (output_is_result), and receives the new file. Otherwise
// 0 or an error value (describe_error gives its words).
[[nodiscard]] int write_raw_image(directory_handle directory, const char *name,
                                  const raw_image &image, const file_identity *input,
                                  result_record *record, write_leftover &leftover);
