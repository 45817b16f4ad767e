// The floor for a whole run: the same file reading and writing as the
// program, with no filtering between. Built exactly like vemdo, it shows what
// a run costs before the filter adds anything.
#include "image/raw_image.h"

#include <cstdlib>

int main() {
  static raw_image picture;
  if (read_raw_image("vemdo-noise.256", picture) != 0 ||
      write_raw_image("result_vemdo.256", picture) != 0) {
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
