// filter_file: the whole job for one picture, as vemdo and vemdo-batch both do
// it: read the input, copy it, filter the copy's interior, write it.
//
// Usage:
//   static raw_image noisy, result;          // the caller owns both pictures
//   job_failure failure{};
//   if (!filter_file("in.256", "out.256", noisy, result, failure)) {
//     report_failure("vemdo", failure);
//   }
#pragma once

#include "image/raw_image.h"

// Which file failed, and why.
struct job_failure {
  const char *input; // the input's name, for "is the same file as ..."
  const char *file;  // the name that failed: the input's or the output's
  int error;         // a raw_image.h error value, or output_is_input
  write_leftover leftover;
};

// Reads `input` into `noisy`, filters it into `result` and writes that to
// `output`, which must not be the input under another name. False, with
// `failure` filled in, if a file could not be read or written; when the input
// fails, the output is not touched.
[[nodiscard]] bool filter_file(const char *input, const char *output, raw_image &noisy,
                               raw_image &result, job_failure &failure);

// Room for any path with each byte shown as an escape.
constexpr std::size_t printable_capacity = 4 * path_capacity;

// The name as it may stand in a one-line message: a newline, a tab or another
// control character (a terminal's escape, say) shown as \n, \t or \ooo.
void printable_name(const char *name, char (&printable)[printable_capacity]);

// The one line on standard error that reports a failure:
// "<program>: <file>: <reason><detail>", the file's name made printable.
void report_line(const char *program, const char *file, const char *reason,
                 const char *detail = "");

// The line for a failed job.
void report_failure(const char *program, const job_failure &failure);
