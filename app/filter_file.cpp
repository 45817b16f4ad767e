// The job for one picture, shared by vemdo and vemdo-batch, and the line that
// reports its failure.
#include "app/filter_file.h"

#include "filter/median_filter.h"

#include <cstdio>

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
  // The output may not be the file just read: replacing it would lose the input.
  failure.file = output;
  failure.error = write_raw_image(output, result, &read_from, failure.leftover);
  return failure.error == 0;
}

void report_failure(const char *program, const job_failure &failure) {
  if (failure.error == output_is_input) {
    std::fprintf(stderr, "%s: %s: is the same file as %s\n", program, failure.file, failure.input);
  } else if (failure.leftover.path[0] != '\0') {
    // describe_error may hand back one buffer for both reasons.
    char reason[256];
    std::snprintf(reason, sizeof reason, "%s", describe_error(failure.error));
    std::fprintf(stderr, "%s: %s: %s (left behind: %s: %s)\n", program, failure.file, reason,
                 failure.leftover.path, describe_error(failure.leftover.error));
  } else {
    std::fprintf(stderr, "%s: %s: %s\n", program, failure.file, describe_error(failure.error));
  }
}
