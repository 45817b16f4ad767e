// Kernel timings: median_filter, for raw pictures and for any size (on the
// widest path the processor runs, named in the context as filter_path),
// against a plain per-pixel median and, when OpenCV is found, cv::medianBlur
// on the same pictures. Run through bench/run.sh, which interleaves
// repetitions and compares medians; any_size_bench times larger pictures.
#include "filter/median_filter.h"
#include "image/picture_file.h"
#include "reference_median.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef VEMDO_HAVE_OPENCV
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

raw_image example_picture() {
  raw_image picture;
  if (const int error = read_raw_image(VEMDO_EXAMPLE, picture)) {
    std::fprintf(stderr, "%s: %s\n", VEMDO_EXAMPLE, std::strerror(error));
    std::exit(EXIT_FAILURE);
  }
  return picture;
}

const raw_image &picture(int which) {
  static const raw_image example = example_picture();
  static const raw_image noise = random_picture(1);
  return which == 0 ? example : noise;
}

const char *picture_name(int which) { return which == 0 ? "example" : "noise"; }

void median_filter_bench(benchmark::State &state) {
  const raw_image &source = picture(static_cast<int>(state.range(0)));
  static raw_image target;
  target = source;
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    median_filter(source, target);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(picture_name(static_cast<int>(state.range(0))));
}

// The any-size filter on the same picture, writing the frame too.
void any_size_bench(benchmark::State &state) {
  const raw_image &source = picture(static_cast<int>(state.range(0)));
  static raw_image target;
  median_layout layout;
  layout.width = layout.height = picture_side;
  layout.noisy_stride = layout.result_stride = picture_side;
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    benchmark::DoNotOptimize(
        median_filter_rows(source.data(), target.data(), layout, 0, picture_side));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(picture_name(static_cast<int>(state.range(0))));
}

void reference_bench(benchmark::State &state) {
  const raw_image &source = picture(static_cast<int>(state.range(0)));
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    const raw_image target = reference_result(source);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetLabel(picture_name(static_cast<int>(state.range(0))));
}

BENCHMARK(median_filter_bench)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(any_size_bench)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(reference_bench)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef VEMDO_HAVE_OPENCV
void opencv_bench(benchmark::State &state) {
  const int which = static_cast<int>(state.range(0));
  const raw_image &source_pixels = picture(which);
  const cv::Mat source(picture_side, picture_side, CV_8UC1,
                       const_cast<std::uint8_t *>(source_pixels.data()));
  cv::Mat target(picture_side, picture_side, CV_8UC1);

  // Only worth timing if it computes the same thing: OpenCV's interior must
  // equal ours (its border rule differs, so the frame is not compared).
  cv::medianBlur(source, target, 3);
  raw_image ours = source_pixels;
  median_filter(source_pixels, ours);
  for (int y = 1; y < picture_side - 1; ++y) {
    if (std::memcmp(target.ptr(y) + 1, &ours[static_cast<std::size_t>(y * picture_side + 1)],
                    picture_side - 2) != 0) {
      state.SkipWithError("cv::medianBlur's interior differs from median_filter's");
      return;
    }
  }
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    cv::medianBlur(source, target, 3);
    benchmark::DoNotOptimize(target.data);
    benchmark::ClobberMemory();
  }
  state.SetLabel(picture_name(which));
}

BENCHMARK(opencv_bench)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

int main(int argc, char **argv) {
#ifdef VEMDO_HAVE_OPENCV
  // bench/run.sh names the version in its table.
  benchmark::AddCustomContext("opencv_version", CV_VERSION);
#endif
  benchmark::AddCustomContext("filter_path", median_filter_path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return EXIT_FAILURE;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
