// file_bytes: a file's whole content as the writers of results take it: a raw
// picture's 65,536 bytes, or a PGM file that encode_pgm made.
#pragma once

#include <cstddef>

struct file_bytes {
  const unsigned char *data;
  std::size_t size;
};
