// The any-size kernel built for AVX2 (CMakeLists.txt adds -mavx2); run only where the processor has
// it.
#include "filter/median_kernel.h"
#include "filter/median_paths.h"

void median_rows_avx2(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                      std::size_t first, std::size_t end) {
  filter_rows<32>(noisy, result, width, first, end);
}

void median_rows_avx2(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                      std::size_t first, std::size_t end) {
  filter_rows<32>(noisy, result, width, first, end);
}
