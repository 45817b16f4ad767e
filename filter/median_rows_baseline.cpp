// The any-size kernel built for the target's baseline instruction set (SSE2 on x86-64, NEON on
// ARM64).
#include "filter/median_kernel.h"
#include "filter/median_paths.h"

void median_rows_baseline(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                          std::size_t first, std::size_t end) {
  filter_rows<16>(noisy, result, width, first, end);
}

void median_rows_baseline(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                          std::size_t first, std::size_t end) {
  filter_rows<16>(noisy, result, width, first, end);
}
