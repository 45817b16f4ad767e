// The floor for vemdo-batch: for each FILE, the same reading and the same
// whole replacement of DIR/<base name>, in one thread, with no filtering
// between. Built exactly like vemdo-batch, it shows what the file system
// costs a picture before the filter adds anything.
//   copy_batch DIR FILE...
#include "image/picture_file.h"
#include "image/replace_file.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  prepare_process();
  static raw_image picture;
  static write_leftover leftover;
  static char output[path_capacity];
  int status = EXIT_SUCCESS;
  for (int k = 2; k < argc; ++k) {
    const char *slash = std::strrchr(argv[k], '/');
    std::snprintf(output, sizeof output, "%s/%s", argv[1], slash != nullptr ? slash + 1 : argv[k]);
    file_identity input{};
    if (read_raw_image(argv[k], picture, &input) != 0 ||
        write_raw_image(working_directory(), output, picture, &input, nullptr, leftover) != 0) {
      std::fprintf(stderr, "copy_batch: %s failed\n", argv[k]);
      status = EXIT_FAILURE;
    }
  }
  return status;
}
