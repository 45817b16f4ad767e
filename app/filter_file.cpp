// The job for one picture, shared by vemdo and vemdo-batch, and the line that
// reports its failure.
#include "app/filter_file.h"

#include "app/report.h"
#include "filter/median_filter.h"
#include "image/picture_file.h"
#include "platform/process.h"

#include <cstdio>
#include <cstring>

bool filter_file(const char *input, const char *output, raw_image &noisy, raw_image &result,
                 job_failure &failure) {
  failure.input = input;
  failure.leftover.path[0] = '\0';
  file_identity read_from{};
  failure.file = input;
  failure.error = read_raw_image(input, noisy, &read_from);
  if (failure.error != 0) {
    return false;
  }
  // The frame of the output is this copy: the filter writes only the interior.
  result = noisy;
  median_filter(noisy, result);
  // The output may not lead to the file just read: through a symbolic link
  // the result would take the input's place; a hard link makes the two names
  // one file, and which of them was meant to keep the old picture is a guess.
  failure.file = output;
  failure.error = write_raw_image(output, result, &read_from, failure.leftover);
  return failure.error == 0;
}

void report_failure(const char *program, const job_failure &failure) {
  char detail[printable_capacity + 128] = "";
  char printable[printable_capacity];
  if (failure.error == output_is_input) {
    printable_name(failure.input, printable);
    report_line(program, failure.file, "is the same file as ", printable);
    return;
  }
  // describe_error may hand back one buffer for every call: one reason at a time.
  if (failure.leftover.path[0] != '\0') {
    printable_name(failure.leftover.path, printable);
    std::snprintf(detail, sizeof detail, " (left behind: %s: %s)", printable,
                  describe_error(failure.leftover.error));
  }
  report_line(program, failure.file, describe_error(failure.error), detail);
}
