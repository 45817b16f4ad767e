// The any-size kernel built for the target's baseline instruction set (SSE2 on
// x86-64, NEON on ARM64), which every processor of the target runs.
#include "filter/median_kernel.h"
#include "filter/median_paths.h"

#include <cstdint>

namespace {

// SSE2 compares 16-bit samples only as signed ones (SSE4.1 brought the
// unsigned minimum); measured four times as fast as the compiler's own
// unsigned emulation.
#if defined(__SSE2__) && !defined(__SSE4_1__)
using ranking16 = ranking<std::uint16_t, std::int16_t, 0x8000>;
#else
using ranking16 = ranking<std::uint16_t, std::uint16_t, 0>;
#endif

} // namespace

void median_rows_baseline(const std::uint8_t *noisy, std::uint8_t *result, std::size_t width,
                          std::size_t first, std::size_t end) {
  filter_rows<ranking<std::uint8_t, std::uint8_t, 0>>(noisy, result, width, first, end);
}

void median_rows_baseline(const std::uint16_t *noisy, std::uint16_t *result, std::size_t width,
                          std::size_t first, std::size_t end) {
  filter_rows<ranking16>(noisy, result, width, first, end);
}
