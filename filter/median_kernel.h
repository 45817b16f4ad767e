// median_kernel.h: the 3 x 3 median of whole interior rows, for pictures of
// any width, written as plain loops the compiler vectorizes. Each of
// median_rows_*.cpp includes it and compiles it for one instruction set.
//
// Everything here lives in an anonymous namespace on purpose, and calls no
// library function: an inline function shared by name between translation
// units would leave one copy, maybe the AVX-512 one, for the linker to keep
// for every caller.
//
// Each column's three samples are sorted; a pixel's median is then the median
// of the greatest low, the median middle and the least high of its three
// columns. Two output rows are made together: their columns share two of
// their three samples, sorted once for both. All of it stays in registers (a
// buffer of sorted columns, read back one column to the side, measured
// slower).
#pragma once

#include <cstddef>

namespace {

// Output columns filtered by one pass of the vectorized loop: a multiple of every
// vector's lanes, so that loop has no scalar remainder. A row's last run ends on
// its last interior column, overlapping the run before it.
constexpr std::size_t column_run = 128;

// Bytes the processor fetches at once: the stride of the rows' prefetches.
constexpr std::size_t cache_line = 64;

// Rows at least a page long are prefetched; shorter ones are left to the
// processor (measured a tenth slower at 256 x 256 with the prefetches).
constexpr std::size_t prefetched_row_bytes = 4096;

template <typename T> [[gnu::always_inline]] inline T lesser(T a, T b) { return b < a ? b : a; }
template <typename T> [[gnu::always_inline]] inline T greater(T a, T b) { return b < a ? a : b; }
template <typename T> [[gnu::always_inline]] inline T middle_of(T a, T b, T c) {
  return greater(lesser(a, b), lesser(greater(a, b), c));
}

// How samples of type T are compared: as Rank, with the bits of Bias flipped. SSE2
// has no unsigned 16-bit minimum, so there 16-bit samples compare as signed ones
// with the top bit flipped, which keeps their unsigned order.
template <typename T, typename Rank, unsigned Bias> struct ranking {
  using rank_type = Rank;
  [[gnu::always_inline]] static Rank rank(T sample) {
    return static_cast<Rank>(static_cast<T>(sample ^ Bias));
  }
  [[gnu::always_inline]] static T sample(Rank ranked) {
    return static_cast<T>(static_cast<T>(ranked) ^ Bias);
  }
};

// Output columns i of two rows, from the four rows r0 to r3 around them; each
// row points one column left of the first output.
template <typename Ranking, typename T>
[[gnu::always_inline]] inline void filter_two_rows(const T *r0, const T *r1, const T *r2,
                                                   const T *r3, T *out1, T *out2,
                                                   std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    using ranked = typename Ranking::rank_type;
    ranked low1[3];
    ranked middle1[3];
    ranked high1[3];
    ranked low2[3];
    ranked middle2[3];
    ranked high2[3];
#pragma GCC unroll 3
    for (std::size_t k = 0; k < 3; ++k) {
      const auto above = Ranking::rank(r0[i + k]);
      const auto upper = Ranking::rank(r1[i + k]);
      const auto lower = Ranking::rank(r2[i + k]);
      const auto below = Ranking::rank(r3[i + k]);
      const auto least = lesser(upper, lower);
      const auto most = greater(upper, lower);
      low1[k] = lesser(least, above);
      high1[k] = greater(most, above);
      middle1[k] = lesser(most, greater(least, above));
      low2[k] = lesser(least, below);
      high2[k] = greater(most, below);
      middle2[k] = lesser(most, greater(least, below));
    }
    out1[i] = Ranking::sample(middle_of(greater(greater(low1[0], low1[1]), low1[2]),
                                        middle_of(middle1[0], middle1[1], middle1[2]),
                                        lesser(lesser(high1[0], high1[1]), high1[2])));
    out2[i] = Ranking::sample(middle_of(greater(greater(low2[0], low2[1]), low2[2]),
                                        middle_of(middle2[0], middle2[1], middle2[2]),
                                        lesser(lesser(high2[0], high2[1]), high2[2])));
  }
}

// Asks for one run of the two rows the next pair reads first. Each long row
// starts a new page, where the processor's own prefetcher stops and has to
// learn the row again: asking a pair ahead hides that wait.
template <typename T>
[[gnu::always_inline]] inline void prefetch_run(const T *next1, const T *next2) {
  const char *line1 = reinterpret_cast<const char *>(next1);
  const char *line2 = reinterpret_cast<const char *>(next2);
  for (std::size_t offset = 0; offset < column_run * sizeof(T); offset += cache_line) {
    __builtin_prefetch(line1 + offset);
    __builtin_prefetch(line2 + offset);
  }
}

// One row's interior, two rows at a time, in runs; next1 and next2 are the rows
// the next pair adds, prefetched along the way unless null.
template <typename Ranking, typename T>
[[gnu::always_inline]] inline void filter_row_pair(const T *r0, const T *r1, const T *r2,
                                                   const T *r3, const T *next1, const T *next2,
                                                   T *out1, T *out2, std::size_t interior) {
  if (interior < column_run) {
    filter_two_rows<Ranking>(r0, r1, r2, r3, out1, out2, interior);
    return;
  }
  std::size_t x = 0;
  for (; interior - x >= column_run; x += column_run) {
    if (next1 != nullptr) {
      prefetch_run(next1 + x, next2 + x);
    }
    filter_two_rows<Ranking>(r0 + x, r1 + x, r2 + x, r3 + x, out1 + x, out2 + x, column_run);
  }
  if (x < interior) {
    x = interior - column_run;
    filter_two_rows<Ranking>(r0 + x, r1 + x, r2 + x, r3 + x, out1 + x, out2 + x, column_run);
  }
}

// Filters columns 1 to width - 2 of rows first to end - 1; every one of those
// rows has a row above and below it, and width is at least 3.
template <typename Ranking, typename T>
void filter_rows(const T *noisy, T *result, std::size_t width, std::size_t first, std::size_t end) {
  const std::size_t interior = width - 2;
  std::size_t y = first;
  for (; y + 1 < end; y += 2) {
    const T *row = noisy + y * width;
    // The next pair adds rows y + 3 and y + 4, if it comes.
    const bool prefetch = y + 4 <= end && width * sizeof(T) >= prefetched_row_bytes;
    const T *next = prefetch ? row + 3 * width : nullptr;
    filter_row_pair<Ranking>(row - width, row, row + width, row + 2 * width, next,
                             prefetch ? next + width : nullptr, result + y * width + 1,
                             result + (y + 1) * width + 1, interior);
  }
  if (y < end) {
    // A last row alone: its pair repeats the row below, into a scratch row.
    T scratch[column_run];
    const T *row = noisy + y * width;
    T *out = result + y * width + 1;
    std::size_t x = 0;
    for (; x < interior; x += column_run) {
      const std::size_t count = interior - x < column_run ? interior - x : column_run;
      filter_two_rows<Ranking>(row - width + x, row + x, row + width + x, row + width + x, out + x,
                               scratch, count);
    }
  }
}

} // namespace
