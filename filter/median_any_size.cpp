// The any-size filter's driver: copies the frame of the rows asked for, and hands
// their interior to the kernel of the widest instruction set the processor runs.
// The choice is made once, by asking the processor (__builtin_cpu_supports works
// in static builds and with MinGW-w64, where ifunc and target_clones do not).
#include "filter/median_filter.h"
#include "filter/median_paths.h"

#include <cassert>
#include <cstring>

namespace {

#if defined(VEMDO_FILTER_X86_PATHS)
constexpr bool x86_paths = true;
#else
constexpr bool x86_paths = false;
#endif

// Baseline is always available; on x86 builds the AVX-512 kernels also need the byte and word
// instructions of avx512bw. The final return is only reached for a value outside the enum.
bool processor_has(median_path path) {
#if defined(VEMDO_FILTER_X86_PATHS)
  switch (path) {
  case median_path::baseline:
    return true;
  case median_path::avx2:
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
  case median_path::avx512:
    return static_cast<bool>(__builtin_cpu_supports("avx512bw"));
  }
  return false;
#else
  return path == median_path::baseline;
#endif
}

// Each row in first to end - 1 must have a row above and below it, and width must be at least 3;
// filter_rows makes sure of both before calling.
template <typename T>
void kernel(median_path path, const T *noisy, T *result, std::size_t width, std::size_t first,
            std::size_t end) {
  switch (path) {
  case median_path::baseline:
    median_rows_baseline(noisy, result, width, first, end);
    return;
  case median_path::avx2:
    median_rows_avx2(noisy, result, width, first, end);
    return;
  case median_path::avx512:
    median_rows_avx512(noisy, result, width, first, end);
    return;
  }
}

// The layouts the 3 x 3 kernel takes: one channel, rows one after another,
// samples in this machine's order, the frame copied.
bool fits_three_by_three(const median_layout &layout) {
  return layout.window_width == 3 && layout.window_height == 3 && layout.channels == 1 &&
         layout.border == median_border::copy && !layout.swapped &&
         layout.noisy_stride == layout.width && layout.result_stride == layout.width;
}

template <typename T>
int filter_rows(median_path path, const T *noisy, T *result, const median_layout &layout,
                std::size_t first_row, std::size_t end_row) {
  // These checks vanish in release builds, so callers must already have passed the layout through
  // median_layout_fits and the path through median_path_runs.
  assert(median_layout_fits(layout));
  assert(first_row <= end_row && end_row <= layout.height);
  assert(median_path_runs(path));
  // Any other window, channel count, border, byte order or padded stride goes to the general
  // per-sample filter.
  if (!fits_three_by_three(layout)) {
    return median_rows_plain(noisy, result, layout, first_row, end_row);
  }
  const std::size_t width = layout.width;
  const std::size_t height = layout.height;
  const std::size_t row_bytes = width * sizeof(T);
  // A picture smaller than the 3 x 3 window comes out unchanged under the copy border. So the
  // asked rows are copied whole: for example, width 2 with rows 0 to 5 copies 6 * 2 * sizeof(T)
  // bytes.
  if (width < 3 || height < 3) {
    std::memcpy(result + first_row * width, noisy + first_row * width,
                (end_row - first_row) * row_bytes);
    return 0;
  }
  // Rows 0 and height - 1 are frame through and through.
  std::size_t first = first_row;
  std::size_t end = end_row;
  // Trimming the frame rows leaves the kernel only rows that have neighbours: height 10 with rows
  // 0 to 10 gives it rows 1 to 9. A band that is only row 0 ends up with first == end.
  if (first == 0 && end > 0) {
    std::memcpy(result, noisy, row_bytes);
    first = 1;
  }
  // The first < end test keeps an empty band at the bottom (first_row == end_row == height) from
  // writing anything.
  if (end == height && first < end) {
    std::memcpy(result + (height - 1) * width, noisy + (height - 1) * width, row_bytes);
    end = height - 1;
  }
  // The kernel writes only columns 1 to width - 2, so the two edge samples of each interior row
  // are copied here.
  for (std::size_t y = first; y < end; ++y) {
    result[y * width] = noisy[y * width];
    result[y * width + width - 1] = noisy[y * width + width - 1];
  }
  // The range can be empty after trimming, for example a band of row 0 alone.
  if (first < end) {
    kernel(path, noisy, result, width, first, end);
  }
  return 0;
}

} // namespace

bool median_path_runs(median_path path) {
  // Wider paths are refused on builds without the x86 kernels before the processor is asked.
  if (path != median_path::baseline && !x86_paths) {
    return false;
  }
  return processor_has(path);
}

const char *median_path_name(median_path path) {
  // The baseline's name follows the architecture this file was compiled for.
  switch (path) {
  case median_path::baseline:
#if defined(__x86_64__) || defined(_M_X64)
    return "SSE2";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "NEON";
#else
    return "scalar";
#endif
  case median_path::avx2:
    return "AVX2";
  case median_path::avx512:
    return "AVX-512";
  }
  return "?";
}

median_path median_best_path() {
  // Evaluated once, on first use, behind C++'s thread-safe static initialization. The last path in
  // median_paths that runs wins, so that array's order decides the choice.
  static const median_path best = [] {
    median_path found = median_path::baseline;
    for (const median_path path : median_paths) {
      if (median_path_runs(path)) {
        found = path;
      }
    }
    return found;
  }();
  return best;
}

bool median_layout_fits(const median_layout &layout) {
  // Comparing width with most / channels ensures that width * channels below cannot wrap. For
  // example, 4 channels and a width above SIZE_MAX / 4 is rejected.
  const std::size_t most = static_cast<std::size_t>(-1);
  // An even window has no centre sample.
  const bool odd = layout.window_width % 2 == 1 && layout.window_height % 2 == 1;
  const bool border =
      layout.border == median_border::copy || layout.border == median_border::nearest ||
      layout.border == median_border::reflect || layout.border == median_border::mirror;
  if (layout.width == 0 || layout.height == 0 || layout.channels == 0 || !odd || !border ||
      layout.width > most / layout.channels) {
    return false;
  }
  const std::size_t row = layout.width * layout.channels;
  // Each stride must hold at least one full row of interleaved samples.
  return layout.noisy_stride >= row && layout.result_stride >= row;
}

// These overloads fix T to 8 or 16 bits; the caller chooses the path, which must be one that runs.
int median_filter_rows_on(median_path path, const std::uint8_t *noisy, std::uint8_t *result,
                          const median_layout &layout, std::size_t first_row, std::size_t end_row) {
  return filter_rows(path, noisy, result, layout, first_row, end_row);
}

int median_filter_rows_on(median_path path, const std::uint16_t *noisy, std::uint16_t *result,
                          const median_layout &layout, std::size_t first_row, std::size_t end_row) {
  return filter_rows(path, noisy, result, layout, first_row, end_row);
}

int median_filter_rows(const std::uint8_t *noisy, std::uint8_t *result, const median_layout &layout,
                       std::size_t first_row, std::size_t end_row) {
  // The first call pays for asking the processor; later calls reuse the stored path.
  return filter_rows(median_best_path(), noisy, result, layout, first_row, end_row);
}

int median_filter_rows(const std::uint16_t *noisy, std::uint16_t *result,
                       const median_layout &layout, std::size_t first_row, std::size_t end_row) {
  return filter_rows(median_best_path(), noisy, result, layout, first_row, end_row);
}

// The benchmark reports this name as its filter_path context.
const char *median_filter_path() { return median_path_name(median_best_path()); }
