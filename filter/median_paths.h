// median_paths.h: the instruction sets the any-size filter is built for, for
// the filter itself and for the tests that run each one the processor has.
// median_filter.h is what other callers use.
#pragma once

#include "filter/median_filter.h"

#include <cstddef>
#include <cstdint>

// baseline: what every processor of the target runs (SSE2 on x86-64, NEON on
// ARM64); the others exist only in x86-64 builds with GCC or Clang.
enum class median_path { baseline, avx2, avx512 };

constexpr median_path median_paths[] = {median_path::baseline, median_path::avx2,
                                        median_path::avx512};

// Whether this build has the path and this processor can run it.
bool median_path_runs(median_path path);

// "SSE2", "AVX2", "AVX-512", "NEON" or "scalar".
const char *median_path_name(median_path path);

// The fastest path that runs here, chosen once.
median_path median_best_path();

// median_filter_rows on the path given, which must run here.
[[nodiscard]] int median_filter_rows_on(median_path path, const std::uint8_t *noisy,
                                        std::uint8_t *result, const median_layout &layout,
                                        std::size_t first_row, std::size_t end_row);
[[nodiscard]] int median_filter_rows_on(median_path path, const std::uint16_t *noisy,
                                        std::uint16_t *result, const median_layout &layout,
                                        std::size_t first_row, std::size_t end_row);

// Any layout, pixel by pixel: the window gathered through the border's
// extension and its middle found by selection. Slow; it serves the layouts no
// kernel takes yet.
[[nodiscard]] int median_rows_plain(const std::uint8_t *noisy, std::uint8_t *result,
                                    const median_layout &layout, std::size_t first_row,
                                    std::size_t end_row);
[[nodiscard]] int median_rows_plain(const std::uint16_t *noisy, std::uint16_t *result,
                                    const median_layout &layout, std::size_t first_row,
                                    std::size_t end_row);

// The kernels, one translation unit each (median_kernel.h's filter_rows): columns
// 1 to width - 2 of rows first to end - 1, none of them on the frame.
void median_rows_baseline(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                          std::size_t first, std::size_t end);
void median_rows_baseline(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                          std::size_t first, std::size_t end);
void median_rows_avx2(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                      std::size_t first, std::size_t end);
void median_rows_avx2(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                      std::size_t first, std::size_t end);
void median_rows_avx512(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                        std::size_t first, std::size_t end);
void median_rows_avx512(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                        std::size_t first, std::size_t end);
