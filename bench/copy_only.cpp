// The floor for a whole run: the same file reading and replacing as the
// program, with no filtering between. Built exactly like vemdo, it shows what
// a run costs before the filter adds anything.
#include "image/picture_file.h"
#include "image/replace_file.h"
#include "platform/process.h"

#include <cstdlib>

int main() {
  prepare_process();
  static raw_image picture;
  static write_leftover leftover;
  file_identity input{};
  if (read_raw_image("vemdo-noise.256", picture, &input) != 0 ||
      !written(write_raw_image(working_directory(), "result_vemdo.256", picture, &input, nullptr,
                               leftover))) {
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
