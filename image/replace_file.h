// Writing a picture to its output name, replacing an old file whole or not at
// all. One implementation a system: replace_file_posix.cpp and
// replace_file_windows.cpp, whose top comments tell how each keeps the old
// file's owner, mode and ACL, and what an interrupt does meanwhile.
//
// Usage:
//   write_leftover leftover{};
//   const write_outcome outcome = write_raw_image(working_directory(), "out.256", picture,
//                                                 &input, nullptr, leftover);
//   if (!written(outcome)) {
//     ... outcome.refusal == write_refusal::output_is_input: "out.256" leads to the input ...
//     ... leftover.path[0] != '\0': a temporary file stayed behind ...
//   }
//
// The picture goes to a temporary file in the same directory, which is then
// renamed over the name. Links are followed by the system's own opening of
// the name; this code never reads a link's text, but asks the system where
// the file it opened is (on POSIX systems that do not tell, realpath(3)
// resolves the name). Where the name leads to something else (a device, a
// FIFO, a pipe) the picture is written straight through.
#pragma once

#include "image/file_bytes.h"
#include "image/raw_image.h"
#include "image/result_record.h"
#include "image/sync_group.h"
#include "platform/files.h"

// Why nothing was written although the system refused nothing.
enum class write_refusal {
  none,
  output_is_input,  // the name leads to the file `input` names
  output_is_result, // the name leads to a file in the record of the run's results
  output_is_gone,   // the name leads to a regular file no name reaches any more, where the
                    // picture would be lost (a deleted file behind /dev/stdout, say)
};

// What write_raw_image did: `error`, a system error value (describe_error
// gives its words), or a refusal, or neither when the picture was written.
struct write_outcome {
  int error = 0;
  write_refusal refusal = write_refusal::none;
};

inline bool written(const write_outcome &outcome) {
  return outcome.error == 0 && outcome.refusal == write_refusal::none;
}

// A temporary file that a failed write could not remove (empty when none was
// left): its name in the directory the output name's last part is in, or,
// when the name led there through a link, its whole path; and the reason it
// stayed.
struct write_leftover {
  char path[path_capacity];
  int error;
};

// Writes `content` (a PGM result, say) to `name`, relative to `directory`.
// `input`, when given, is a file the name must not lead to: if it does,
// nothing is written (output_is_input). `record`, when given, holds files the
// name must not lead to either (output_is_result), and receives the new file.
// `group`, when given, takes the new file, pending, until its commit
// (image/sync_group.h), which names a failure by `shown` and `input_shown`.
[[nodiscard]] write_outcome write_file_bytes(directory_handle directory, const char *name,
                                             file_bytes content, const file_identity *input,
                                             result_record *record, write_leftover &leftover,
                                             sync_group *group = nullptr,
                                             const char *shown = nullptr,
                                             const char *input_shown = nullptr);

// The same for a raw picture: its 65,536 bytes.
[[nodiscard]] inline write_outcome
write_raw_image(directory_handle directory, const char *name, const raw_image &image,
                const file_identity *input, result_record *record, write_leftover &leftover,
                sync_group *group = nullptr, const char *shown = nullptr,
                const char *input_shown = nullptr) {
  return write_file_bytes(directory, name, {image.data(), image.size()}, input, record, leftover,
                          group, shown, input_shown);
}
