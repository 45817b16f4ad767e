// The floor for vemdo-batch: for each FILE, the same reading and the same
// whole replacement of DIR/<base name>, with DIR opened once and a record of
// the results checked before each rename, as vemdo-batch does them, in one
// worker thread that holds interrupts as its workers do, with no filtering
// between. Built exactly like
// vemdo-batch, it shows what the file system costs a picture before the
// filter adds anything.
//   copy_batch DIR FILE...
#include "image/picture_file.h"
#include "image/replace_file.h"
#include "image/result_record.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv) {
  prepare_process();
  if (argc < 2) {
    std::fputs("usage: copy_batch DIR FILE...\n", stderr);
    return EXIT_FAILURE;
  }
  directory_handle directory{};
  if (const int error = open_directory(argv[1], directory)) {
    std::fprintf(stderr, "copy_batch: %s: %s\n", argv[1], describe_error(error));
    return EXIT_FAILURE;
  }
  static raw_image picture;
  static write_leftover leftover;
  static result_record record;
  make_result_record(record);
  int status = EXIT_SUCCESS;
  // The main thread keeps interrupts: Ctrl-C still ends the loop.
  std::thread([&] {
    hold_interrupts_in_thread();
    for (int k = 2; k < argc; ++k) {
      const char *base_name = argv[k] + directory_length(argv[k]);
      file_identity input{};
      if (read_raw_image(argv[k], picture, &input) != 0 ||
          !written(write_raw_image(directory, base_name, picture, &input, &record, leftover))) {
        std::fprintf(stderr, "copy_batch: %s failed\n", argv[k]);
        status = EXIT_FAILURE;
      }
    }
  }).join();
  return status;
}
