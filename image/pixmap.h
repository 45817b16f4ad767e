// pixmap: one picture of any size and depth, one or more samples a pixel, as
// a PGM file (or another format's) holds it once decoded.
//
// Sample layout: row after row from row 0, each row from column 0, each pixel's
// `channels` samples side by side (gray; gray and alpha; red, green and blue;
// those and alpha); sample c of the pixel of row y and column x (all from 0) is
// element (y * width + x) * channels + c. A picture whose maxval is at most
// largest_byte_maxval keeps its samples in `samples8`, one byte each; a deeper
// one in `samples16`, in the host's byte order. The other vector is empty.
// Every sample is at most maxval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The deepest picture whose samples take one byte each, in memory and in a P5 file.
constexpr unsigned largest_byte_maxval = 255;
// The deepest picture there is: a sample takes at most two bytes.
constexpr unsigned largest_maxval = 65535;

struct pixmap {
  std::size_t width = 0;                // at least 1 in a picture read
  std::size_t height = 0;               // at least 1 in a picture read
  std::size_t channels = 1;             // samples a pixel
  unsigned maxval = 0;                  // 1 to largest_maxval
  std::vector<std::uint8_t> samples8;   // width * height * channels samples when maxval <= 255
  std::vector<std::uint16_t> samples16; // the same when maxval > 255
};
