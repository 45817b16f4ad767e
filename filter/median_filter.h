// median_filter: the 3 x 3 median of a picture's interior.
//
// For a raw_image (vemdo): every pixel in rows 1..254 and columns 1..254 of
// target receives the median of the nine source pixels of the 3 x 3
// neighbourhood centred on it. All samples come from source, so the result does
// not depend on visiting order. The frame of target (rows 0 and 255, columns 0
// and 255) is not written: the caller fills it beforehand, usually with a copy
// of source. source and target must be two distinct pictures.
//
// For a picture of any width and height, 8 or 16 bits a sample, rows stored one
// after another with no gap (vemdo-batch): every pixel of result is written.
// Off the one-pixel frame it is the median of the 3 x 3 neighbourhood in noisy,
// ranked as unsigned samples; on the frame it is noisy's own sample, so a
// picture less than 3 pixels wide or high comes out unchanged. noisy and result
// must not overlap. median_filter_rows writes rows first_row to end_row - 1
// only, the same pixels as the whole picture's call, so that bands of one
// picture can be filtered at the same time on several threads.
#pragma once

#include "image/raw_image.h"

#include <cstddef>
#include <cstdint>

void median_filter(const raw_image &source, raw_image &target);

void median_filter(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                   std::size_t height);
void median_filter(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                   std::size_t height);

// first_row <= end_row <= height.
void median_filter_rows(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                        std::size_t height, std::size_t first_row, std::size_t end_row);
void median_filter_rows(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                        std::size_t height, std::size_t first_row, std::size_t end_row);

// The instruction set the any-size filter runs with here, chosen when it is first
// needed: "SSE2", "AVX2", "AVX-512", "NEON" or "scalar".
const char *median_filter_path();
