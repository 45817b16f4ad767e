// median_kernel.h: the 3 x 3 median of whole interior rows, for pictures of
// any width, written as plain loops the compiler vectorizes. Each of
// median_rows_*.cpp includes it and compiles it for one instruction set.
//
// Everything here lives in an anonymous namespace on purpose, and calls no
// library function: an inline function shared by name between translation
// units would leave one copy, maybe the AVX-512 one, for the linker to keep
// for every caller.
//
// Each column's three samples are sorted once; a pixel's median is then the
// median of the greatest low, the median middle and the least high of its
// three columns (18 minima and maxima a pixel, where sorting the nine takes 36 exchanges).
#pragma once

#include <cstddef>

namespace {

// Output columns filtered together: a long run where the row has room for it, a
// short one otherwise and for the row's end, which overlaps the run before it.
// Both are multiples of every vector's lanes, so no loop has a scalar remainder.
constexpr std::size_t long_run = 512;
constexpr std::size_t short_run = 128;

template <typename T> [[gnu::always_inline]] inline T lesser(T a, T b) { return b < a ? b : a; }
template <typename T> [[gnu::always_inline]] inline T greater(T a, T b) { return b < a ? a : b; }
template <typename T> [[gnu::always_inline]] inline T middle_of(T a, T b, T c) {
  return greater(lesser(a, b), lesser(greater(a, b), c));
}

// Sorts the samples of `count` columns, one from each of three rows.
template <typename T>
[[gnu::always_inline]] inline void sort_columns(const T *above, const T *row, const T *below,
                                                T *low, T *middle, T *high, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const T upper = greater(above[i], row[i]);
    const T lower = lesser(above[i], row[i]);
    low[i] = lesser(lower, below[i]);
    high[i] = greater(upper, below[i]);
    middle[i] = lesser(upper, greater(lower, below[i]));
  }
}

// Output column i takes sorted columns i, i + 1 and i + 2.
template <typename T>
[[gnu::always_inline]] inline void median_columns(const T *low, const T *middle, const T *high,
                                                  T *out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const T lows = greater(greater(low[i], low[i + 1]), low[i + 2]);
    const T highs = lesser(lesser(high[i], high[i + 1]), high[i + 2]);
    out[i] = middle_of(lows, middle_of(middle[i], middle[i + 1], middle[i + 2]), highs);
  }
}

// Filters Run output columns from `out` on; the rows point one column to the left
// of the first. Lanes columns are sorted twice, so that the two columns past
// Run fill a whole vector rather than a scalar remainder.
template <std::size_t Run, std::size_t Lanes, typename T>
[[gnu::always_inline]] inline void filter_run(const T *above, const T *row, const T *below,
                                              T *out) {
  static_assert(Run % Lanes == 0 && Lanes >= 2, "runs are whole vectors");
  T low[Run + 2];
  T middle[Run + 2];
  T high[Run + 2];
  sort_columns(above, row, below, low, middle, high, Run);
  constexpr std::size_t tail = Run + 2 - Lanes;
  sort_columns(above + tail, row + tail, below + tail, low + tail, middle + tail, high + tail,
               Lanes);
  median_columns(low, middle, high, out, Run);
}

// A row narrower than a short run.
template <typename T>
void filter_narrow(const T *above, const T *row, const T *below, T *out, std::size_t count) {
  T low[short_run + 2];
  T middle[short_run + 2];
  T high[short_run + 2];
  sort_columns(above, row, below, low, middle, high, count + 2);
  median_columns(low, middle, high, out, count);
}

// Filters columns 1 to width - 2 of rows first to end - 1; every one of those
// rows has a row above and below it, and width is at least 3.
template <std::size_t VectorBytes, typename T>
void filter_rows(const T *noisy, T *result, std::size_t width, std::size_t first, std::size_t end) {
  constexpr std::size_t lanes = VectorBytes / sizeof(T);
  const std::size_t interior = width - 2;
  for (std::size_t y = first; y < end; ++y) {
    const T *row = noisy + y * width;
    const T *above = row - width;
    const T *below = row + width;
    T *out = result + y * width + 1;
    if (interior < short_run) {
      filter_narrow(above, row, below, out, interior);
      continue;
    }
    std::size_t x = 0; // output column x + 1, sorted columns from x on
    for (; interior - x >= long_run; x += long_run) {
      filter_run<long_run, lanes>(above + x, row + x, below + x, out + x);
    }
    for (; interior - x >= short_run; x += short_run) {
      filter_run<short_run, lanes>(above + x, row + x, below + x, out + x);
    }
    if (x < interior) {
      x = interior - short_run;
      filter_run<short_run, lanes>(above + x, row + x, below + x, out + x);
    }
  }
}

} // namespace
