// filter_file: the whole job for one picture, as vemdo and vemdo-batch both do
// it: read the input, copy it, filter the copy's interior, write it. Its two
// halves stand apart too, for a caller that prepares the output's place only
// once the input has been read (vemdo-batch --parents makes directories).
//
// Usage:
//   static raw_image noisy, result;          // the caller owns both pictures
//   static job_failure failure;
//   const output_place output{working_directory(), "out.256", "out.256", nullptr, nullptr};
//   if (!filter_file("in.256", output, noisy, result, failure)) {
//     report_failure("vemdo", failure);
//   }
#pragma once

#include "image/pixmap.h"
#include "image/raw_image.h"
#include "image/replace_file.h"
#include "image/result_record.h"
#include "platform/files.h"

#include <vector>

// Where a result goes: `name` relative to `directory`; `shown` is how a message
// names it. `record`: the run's results, which the name must not lead to
// (null: none kept). `group`: a sync group that takes the result, pending
// (image/sync_group.h; null: the result is put in place at once).
struct output_place {
  directory_handle directory;
  const char *name;
  const char *shown;
  result_record *record;
  sync_group *group;
};

// Which file failed, and why; and which file was read.
struct job_failure {
  const char *input;     // the input's name, for "is the same file as ..."
  const char *file;      // the name that failed, as shown: the input's or the output's
  int error;             // an error value, 0 when none
  write_refusal refusal; // or why the output was refused
  write_leftover leftover;
  file_identity read_from; // the input, which the output must not lead to
};

// Reads `input` into `noisy`, filters it into `result` and writes that to
// `output`, which must not be the input under another name. False, with
// `failure` filled in, if a file could not be read or written; when the input
// fails, the output is not touched.
[[nodiscard]] bool filter_file(const char *input, const output_place &output, raw_image &noisy,
                               raw_image &result, job_failure &failure);

// The first half: reads `input` into `noisy`.
[[nodiscard]] bool read_input(const char *input, raw_image &noisy, job_failure &failure);

// The second half, once read_input succeeded with this `failure`: filters
// `noisy` into `result` and writes that to `output`.
[[nodiscard]] bool filter_and_write(const output_place &output, const raw_image &noisy,
                                    raw_image &result, job_failure &failure);

// The same two halves for a PGM file (vemdo-batch). read_pgm_input reads the
// one picture `input` holds into `noisy`; a malformed file fails with one of
// pgm_file.h's values. filter_and_write_pgm filters it into `result` with up
// to `threads` threads and writes it to `output` as P5, made in `file`.
[[nodiscard]] bool read_pgm_input(const char *input, pixmap &noisy, job_failure &failure);
[[nodiscard]] bool filter_and_write_pgm(const output_place &output, const pixmap &noisy,
                                        pixmap &result, std::vector<unsigned char> &file,
                                        int threads, job_failure &failure);

// The one line on standard error for a failed job.
void report_failure(const char *program, const job_failure &failure);
