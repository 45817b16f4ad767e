// vemdo: removes noise from "vemdo-noise.256" with a 3 x 3 median filter and
// writes "result_vemdo.256", both in the working directory.
//
// The whole job runs once, in order: read, copy, filter, write. It takes no
// arguments and reads no environment. A successful run prints nothing and
// exits 0; a file that cannot be read or written is reported here, once, as
// one line on standard error, and the run exits 1.
#include "filter/median_filter.h"
#include "image/raw_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *program_name = "vemdo";
constexpr const char *input_name = "vemdo-noise.256";
constexpr const char *output_name = "result_vemdo.256";

int report_failure(const char *file_name, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", program_name, file_name, std::strerror(error));
  return EXIT_FAILURE;
}

} // namespace

int main() {
  // Static storage keeps the two pictures (128 KiB) off the stack, whatever its limit.
  static raw_image noisy;
  static raw_image result;

  if (const int error = read_raw_image(input_name, noisy)) {
    return report_failure(input_name, error);
  }
  // The frame of the output is this copy: the filter writes only the interior.
  result = noisy;
  median_filter(noisy, result);
  if (const int error = write_raw_image(output_name, result)) {
    return report_failure(output_name, error);
  }
  return EXIT_SUCCESS;
}
