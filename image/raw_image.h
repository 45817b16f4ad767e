// raw_image: one 256 x 256 grayscale picture.
//
// Pixel layout: one unsigned byte per pixel, gray level 0 (black) to 255
// (white), row after row from row 0, each row from column 0. The pixel of row y
// and column x (both from 0) is element y * picture_side + x. The file form is
// the same 65,536 bytes in the same order, with no header and no padding:
// picture_file.h reads it, replace_file.h writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int picture_side = 256;
constexpr std::size_t picture_size = std::size_t{picture_side} * picture_side;

using raw_image = std::array<std::uint8_t, picture_size>;
static_assert(sizeof(raw_image) == 65536, "a picture is exactly its 65,536 pixel bytes");
