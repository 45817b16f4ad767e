// vemdo_reference IN OUT: writes what vemdo should make of the picture IN,
// computed by the tests' per-pixel oracle. For checks outside the test suite
// that want an independent answer: .ci/run checks the installed Debian
// package's vemdo and vemdo-batch against it.
#include "reference_median.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vemdo_reference IN OUT\n");
    return 2;
  }
  try {
    write_file(argv[2], as_bytes(reference_result(picture_of(read_file(argv[1])))));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "vemdo_reference: %s\n", error.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
