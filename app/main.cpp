// vemdo: removes noise from "vemdo-noise.256" with a 3 x 3 median filter and
// writes "result_vemdo.256", both in the working directory.
//
// The whole job runs once, in order: read, copy, filter, write. It takes no
// arguments and reads no environment. A successful run prints nothing and
// exits 0; a file that cannot be read or written, or an output that is the
// input under another name, is reported here, once, as one line on standard
// error, and the run exits 1.
#include "filter/median_filter.h"
#include "image/raw_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *program_name = "vemdo";
constexpr const char *input_name = "vemdo-noise.256";
constexpr const char *output_name = "result_vemdo.256";

// One line: "vemdo: <file>: <reason><detail>".
int report_failure(const char *file_name, const char *reason, const char *detail = "") {
  std::fprintf(stderr, "%s: %s: %s%s\n", program_name, file_name, reason, detail);
  return EXIT_FAILURE;
}

} // namespace

int main() {
  // Static storage keeps the two pictures (128 KiB) off the stack, whatever its limit.
  static raw_image noisy;
  static raw_image result;

  if (const int error = read_raw_image(input_name, noisy)) {
    return report_failure(input_name, std::strerror(error));
  }
  // The frame of the output is this copy: the filter writes only the interior.
  result = noisy;
  median_filter(noisy, result);
  // Through a hard or a symbolic link, writing the output would replace the input.
  if (same_file(input_name, output_name)) {
    return report_failure(output_name, "is the same file as ", input_name);
  }
  if (const int error = write_raw_image(output_name, result)) {
    return report_failure(output_name, std::strerror(error));
  }
  return EXIT_SUCCESS;
}
