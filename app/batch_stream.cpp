// The stream of pictures. Three kinds of thread share a ring of slots, each
// slot one picture in flight: this thread's reader fills free slots in order,
// the jobs filter whichever slot is next to filter, and the writer empties
// them in order. The ring holds twice as many pictures as there are jobs, so
// that the jobs have work while the reader and the writer wait on their
// pipes; memory stays that many pictures, whatever the stream's length.
//
// A raw stream is 65,536-byte frames; a short last frame is zero-filled, as
// vemdo fills a short file. A PGM stream is netpbm's: pictures one after
// another, each result written as P5.
#include "app/batch_stream.h"

#include "app/batch_run.h"
#include "app/filter_picture.h"
#include "app/report.h"
#include "image/pgm_file.h"
#include "image/pixmap.h"
#include "image/raw_image.h"
#include "platform/process.h"
#include "platform/standard_streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pictures in flight for each job.
constexpr std::size_t slots_a_job = 2;

enum class slot_state { free, read, filtering, filtered };

struct slot {
  slot_state state = slot_state::free;
  pixmap noisy;
  pixmap result;
  std::vector<unsigned char> encoded; // a PGM result as written
  int error = 0;                      // the filter's or the encoder's
};

struct stream {
  bool raw = false;
  int jobs = 1;
  std::vector<slot> ring;
  std::mutex lock;
  std::condition_variable slot_freed;
  std::condition_variable slot_read;
  std::condition_variable slot_filtered;
  long long read_count = 0;  // pictures read so far; all when `ended`
  long long next_filter = 0; // the next picture a job takes
  bool ended = false;        // the reader has stopped
  bool stopping = false;     // the writer has stopped: the jobs go too
  int read_error = 0;        // why the reader stopped, if not at the end
  int idle = 0;              // jobs waiting for a picture
  bool cannot_start = false; // no more threads to be had: the jobs there are do it
  std::atomic<int> busy{0};  // jobs filtering a picture
  // The jobs: the first started before the reader, the others by the reader,
  // each when a picture is read and no job is free for it.
  std::vector<std::thread> threads;
};

void filter_pictures(stream &run);

// Starts one more job; false when no thread can be had.
bool start_job(stream &run) {
  try {
    run.threads.emplace_back(filter_pictures, std::ref(run));
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// The next raw frame, zero-filled when short. 0, pgm_end_of_stream, or an
// errno value.
int read_raw_frame(pixmap &image) {
  image.width = picture_side;
  image.height = picture_side;
  image.maxval = largest_byte_maxval;
  image.samples16.clear();
  try {
    image.samples8.resize(picture_size);
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  errno = 0;
  const std::size_t got = std::fread(image.samples8.data(), 1, picture_size, stdin);
  if (std::ferror(stdin) != 0) {
    return errno != 0 ? errno : EIO;
  }
  if (got == 0) {
    return pgm_end_of_stream;
  }
  std::fill(image.samples8.begin() + static_cast<std::ptrdiff_t>(got), image.samples8.end(),
            std::uint8_t{0});
  return 0;
}

void read_pictures(stream &run) {
  for (long long next = 0;; ++next) {
    slot &into = run.ring[static_cast<std::size_t>(next) % run.ring.size()];
    {
      std::unique_lock<std::mutex> hold(run.lock);
      run.slot_freed.wait(hold, [&] { return into.state == slot_state::free || run.stopping; });
      if (run.stopping) {
        return;
      }
    }
    const int error = run.raw ? read_raw_frame(into.noisy) : read_pgm(stdin, into.noisy);
    const std::lock_guard<std::mutex> hold(run.lock);
    if (error != 0) {
      run.ended = true;
      run.read_error = error == pgm_end_of_stream ? 0 : error;
      run.slot_read.notify_all();
      run.slot_filtered.notify_all();
      return;
    }
    into.state = slot_state::read;
    ++run.read_count;
    run.slot_read.notify_one();
    if (run.idle == 0 && !run.cannot_start && static_cast<int>(run.threads.size()) < run.jobs) {
      run.cannot_start = !start_job(run);
    }
  }
}

void filter_pictures(stream &run) {
  for (;;) {
    slot *taken = nullptr;
    {
      std::unique_lock<std::mutex> hold(run.lock);
      ++run.idle;
      run.slot_read.wait(
          hold, [&] { return run.stopping || run.next_filter < run.read_count || run.ended; });
      --run.idle;
      if (run.stopping || run.next_filter >= run.read_count) {
        return;
      }
      taken = &run.ring[static_cast<std::size_t>(run.next_filter) % run.ring.size()];
      ++run.next_filter;
      taken->state = slot_state::filtering;
    }
    // A job alone takes the idle jobs' share of its picture.
    const int others = run.busy.fetch_add(1);
    taken->error = filter_picture(taken->noisy, taken->result, run.jobs - others);
    run.busy.fetch_sub(1);
    if (taken->error == 0 && !run.raw) {
      taken->error = encode_pgm(taken->result, taken->encoded);
    }
    const std::lock_guard<std::mutex> hold(run.lock);
    taken->state = slot_state::filtered;
    run.slot_filtered.notify_all();
  }
}

// Writes a result to standard output; 0 or an errno value.
int write_result(const stream &run, const slot &done) {
  const unsigned char *bytes = run.raw ? done.result.samples8.data() : done.encoded.data();
  const std::size_t size = run.raw ? done.result.samples8.size() : done.encoded.size();
  errno = 0;
  if (std::fwrite(bytes, 1, size, stdout) != size || std::fflush(stdout) != 0) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

// "vemdo-batch: standard input: picture 3: <reason>"; number 0 names no
// picture. The streams are no names, so they stand bare.
void report_stream(const char *stream_name, long long number, const char *reason) {
  message_line line;
  start_line(line, batch_program_name);
  add_text(line, stream_name);
  add_text(line, ": ");
  if (number > 0) {
    add_text(line, ("picture " + std::to_string(number) + ": ").c_str());
  }
  add_text(line, reason);
  end_line(line);
}

// Ends the run at once, the reader perhaps still waiting on its pipe.
[[noreturn]] void end_failed() {
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

} // namespace

int run_stream(const batch_settings &settings, int jobs) {
  // A closed standard output is the null device now: the results would be lost.
  if (standard_output_was_closed()) {
    report_stream("standard output", 0, describe_error(EBADF));
    return EXIT_FAILURE;
  }
  // A closed standard input is the null device now: an empty stream, where
  // there was none at all.
  if (standard_input_was_closed()) {
    report_stream("standard input", 0, describe_error(EBADF));
    return EXIT_FAILURE;
  }
  make_output_binary();
  static stream run;
  run.raw = settings.format == picture_format::raw;
  run.jobs = jobs;
  try {
    run.ring.resize(static_cast<std::size_t>(jobs) * slots_a_job);
  } catch (const std::bad_alloc &) {
    report_stream("standard input", 0, describe_error(ENOMEM));
    return EXIT_FAILURE;
  }
  std::thread reader;
  try {
    run.threads.reserve(static_cast<std::size_t>(jobs));
    if (start_job(run)) {
      reader = std::thread(read_pictures, std::ref(run));
    }
  } catch (const std::exception &) {
  }
  if (!reader.joinable()) {
    report_stream("standard input", 0, describe_error(EAGAIN));
    end_failed();
  }
  for (long long next = 0;; ++next) {
    slot &done = run.ring[static_cast<std::size_t>(next) % run.ring.size()];
    {
      std::unique_lock<std::mutex> hold(run.lock);
      run.slot_filtered.wait(hold, [&] {
        return done.state == slot_state::filtered || (run.ended && next >= run.read_count);
      });
      if (done.state != slot_state::filtered) {
        run.stopping = true;
        run.slot_read.notify_all();
        break;
      }
    }
    if (done.error != 0) {
      report_stream("standard input", next + 1, describe_error(done.error));
      end_failed();
    }
    if (const int error = write_result(run, done)) {
      if (error == EPIPE) {
        end_as_reader_gone();
      }
      report_stream("standard output", 0, describe_error(error));
      end_failed();
    }
    const std::lock_guard<std::mutex> hold(run.lock);
    done.state = slot_state::free;
    run.slot_freed.notify_one();
  }
  // The reader has ended, and starts no job any more.
  reader.join();
  for (std::thread &thread : run.threads) {
    thread.join();
  }
  if (run.read_error != 0) {
    report_stream("standard input", run.read_count + 1, describe_pgm_error(run.read_error));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
