// The any-size filter against cv::medianBlur (one thread) on noise pictures of
// 256 x 256 and 4096 x 4096, 8 and 16 bits, on every instruction set the
// processor runs; at 256 x 256 also against vemdo's own filter, and at 4096 x
// 4096 one picture split between two threads, and the floor of any filter that
// writes its result: a copy of the picture. Each benchmark's name carries the
// path that ran: ours/<path>/<bits>/<side>.
#include "filter/median_filter.h"
#include "filter/median_paths.h"
#include "image/raw_image.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef VEMDO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr std::size_t small_side = picture_side;
constexpr std::size_t large_side = 4096;

template <typename T> const std::vector<T> &noise(std::size_t side) {
  static std::vector<T> pictures[2];
  std::vector<T> &picture = pictures[side == large_side ? 1 : 0];
  if (picture.empty()) {
    std::mt19937 generator(static_cast<unsigned>(side));
    std::uniform_int_distribution<unsigned> level(0, (1U << (8 * sizeof(T))) - 1);
    picture.resize(side * side);
    for (auto &sample : picture) {
      sample = static_cast<T>(level(generator));
    }
  }
  return picture;
}

// A square picture of one channel, 3 x 3, the frame copied.
median_layout square(std::size_t side) {
  median_layout layout;
  layout.width = layout.height = side;
  layout.noisy_stride = layout.result_stride = side;
  return layout;
}

template <typename T> void ours(benchmark::State &state, median_path path, std::size_t side) {
  const std::vector<T> &noisy = noise<T>(side);
  std::vector<T> result(noisy.size());
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    benchmark::DoNotOptimize(
        median_filter_rows_on(path, noisy.data(), result.data(), square(side), 0, side));
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(side * side));
}

// Two bands on two threads, started for each picture, as a caller would.
template <typename T> void ours_split(benchmark::State &state, std::size_t side, unsigned jobs) {
  const std::vector<T> &noisy = noise<T>(side);
  std::vector<T> result(noisy.size());
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    std::vector<std::thread> threads;
    for (unsigned job = 0; job < jobs; ++job) {
      threads.emplace_back([&, job] {
        benchmark::DoNotOptimize(median_filter_rows(noisy.data(), result.data(), square(side),
                                                    side * job / jobs, side * (job + 1) / jobs));
      });
    }
    for (auto &thread : threads) {
      thread.join();
    }
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(side * side));
}

// The floor: the picture copied whole, which any filter writing its result
// must at least match in memory traffic.
template <typename T> void copy_floor(benchmark::State &state, std::size_t side) {
  const std::vector<T> &noisy = noise<T>(side);
  std::vector<T> result(noisy.size());
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    std::memcpy(result.data(), noisy.data(), noisy.size() * sizeof(T));
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(side * side));
}

// vemdo's filter as it stands, the raw picture's frame copied first as vemdo does.
void vemdo_raw(benchmark::State &state) {
  const std::vector<std::uint8_t> &pixels = noise<std::uint8_t>(small_side);
  static raw_image source;
  static raw_image target;
  std::memcpy(source.data(), pixels.data(), picture_size);
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    target = source;
    median_filter(source, target);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(picture_size));
}

#ifdef VEMDO_HAVE_OPENCV
template <typename T> void opencv(benchmark::State &state, std::size_t side) {
  const std::vector<T> &noisy = noise<T>(side);
  const int type = sizeof(T) == 1 ? CV_8UC1 : CV_16UC1;
  const int rows = static_cast<int>(side);
  const cv::Mat source(rows, rows, type, const_cast<T *>(noisy.data()));
  cv::Mat target(rows, rows, type);
  // Timed only if it computes the same thing: the interiors must agree (the
  // frames follow different rules).
  cv::medianBlur(source, target, 3);
  std::vector<T> result(noisy.size());
  benchmark::DoNotOptimize(median_filter_rows(noisy.data(), result.data(), square(side), 0, side));
  for (int y = 1; y < rows - 1; ++y) {
    if (std::memcmp(target.ptr<T>(y) + 1, &result[static_cast<std::size_t>(y) * side + 1],
                    (side - 2) * sizeof(T)) != 0) {
      state.SkipWithError("cv::medianBlur's interior differs from median_filter's");
      return;
    }
  }
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    cv::medianBlur(source, target, 3);
    benchmark::DoNotOptimize(target.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(side * side));
}
#endif

template <typename T> void register_size(std::size_t side) {
  const std::string suffix = "/" + std::to_string(8 * sizeof(T)) + "/" + std::to_string(side);
  for (const median_path path : median_paths) {
    if (median_path_runs(path)) {
      benchmark::RegisterBenchmark(("ours/" + std::string(median_path_name(path)) + suffix).c_str(),
                                   ours<T>, path, side)
          ->Unit(benchmark::kMicrosecond);
    }
  }
#ifdef VEMDO_HAVE_OPENCV
  benchmark::RegisterBenchmark(("opencv" + suffix).c_str(), opencv<T>, side)
      ->Unit(benchmark::kMicrosecond);
#endif
  if (side == large_side) {
    benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(), copy_floor<T>, side)
        ->Unit(benchmark::kMicrosecond);
    for (const unsigned jobs : {1U, 2U}) {
      benchmark::RegisterBenchmark(
          ("ours_threads" + std::to_string(jobs) + "/" + median_filter_path() + suffix).c_str(),
          ours_split<T>, side, jobs)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}

} // namespace

int main(int argc, char **argv) {
#ifdef VEMDO_HAVE_OPENCV
  benchmark::AddCustomContext("opencv_version", CV_VERSION);
  // One thread, as ours runs.
  cv::setNumThreads(0);
#endif
  benchmark::AddCustomContext("filter_path", median_filter_path());
  benchmark::RegisterBenchmark("vemdo_raw/8/256", vemdo_raw)->Unit(benchmark::kMicrosecond);
  register_size<std::uint8_t>(small_side);
  register_size<std::uint16_t>(small_side);
  register_size<std::uint8_t>(large_side);
  register_size<std::uint16_t>(large_side);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return EXIT_FAILURE;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
