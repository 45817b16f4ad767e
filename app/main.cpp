// vemdo: removes noise from "vemdo-noise.256" with a 3 x 3 median filter and
// writes "result_vemdo.256", both in the working directory.
//
// The whole job runs once, in order: read, copy, filter, write. It takes no
// arguments and reads no environment. A successful run prints nothing and
// exits 0; a file that cannot be read or written, or an output that is the
// input under another name, is reported here, once, as one line on standard
// error, and the run exits 1.
#include "app/filter_file.h"
#include "platform/process.h"

#include <cstdlib>

namespace {

constexpr const char *program_name = "vemdo";
constexpr const char *input_name = "vemdo-noise.256";
constexpr const char *result_name = "result_vemdo.256";

} // namespace

int main() {
  prepare_process();
  // Static storage keeps the two pictures (128 KiB) off the stack, whatever its limit.
  static raw_image noisy;
  static raw_image result;
  static job_failure failure;
  const output_place output{working_directory(), result_name, result_name, nullptr, nullptr};
  if (!filter_file(input_name, output, noisy, result, failure)) {
    report_failure(program_name, failure);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
