// The whole run as it was before the output was replaced whole: the result is
// written straight into "result_vemdo.256", emptied first. Built exactly like
// vemdo, it shows what writing a temporary file and renaming it costs.
#include "filter/median_filter.h"
#include "image/picture_file.h"

#include <cstdio>
#include <cstdlib>

int main() {
  static raw_image noisy;
  static raw_image result;
  if (read_raw_image("vemdo-noise.256", noisy) != 0) {
    return EXIT_FAILURE;
  }
  result = noisy;
  median_filter(noisy, result);
  std::FILE *file = std::fopen("result_vemdo.256", "wb");
  if (file == nullptr) {
    return EXIT_FAILURE;
  }
  const bool written = std::setvbuf(file, nullptr, _IONBF, 0) == 0 &&
                       std::fwrite(result.data(), 1, result.size(), file) == result.size();
  return std::fclose(file) == 0 && written ? EXIT_SUCCESS : EXIT_FAILURE;
}
