// vemdo-batch: filters many pictures in one process, each exactly as a vemdo
// run filters one, and writes each result into a target directory: under the
// picture's base name, or with --parents under its whole relative name.
//
//   vemdo-batch [OPTION]... -t DIR FILE...
//   vemdo-batch [OPTION]... -t DIR --files0-from=F
//   vemdo-batch [OPTION]... -          (a stream: app/batch_stream.cpp)
//
// DIR is opened once, at the start; every result is made relative to it, so
// that whatever happens to the names leading to it meanwhile, the results land
// in that one directory. With --parents, the directories under it are entered
// one at a time, never through a link.
//
// The names are streamed: a worker thread that is free takes the next one.
// Workers are started one at a time, each when all the others are busy, up to
// the number of jobs, and each makes its two pictures when it first has a
// picture to filter, so a long list does not grow memory and a small run does
// not pay for many jobs. The files the run has written are kept in a record,
// by identity, so that no result is replaced by the same run. A failure is
// reported as it comes, one line for a picture, and the others go on; an
// interrupt stops the taking of names, lets the results being written finish,
// and then ends the process.
//
// This file is the driver: the options, the names and the workers. What a
// worker does with one picture is in app/batch_picture.cpp.
#include "app/batch_run.h"
#include "app/batch_stream.h"
#include "app/report.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/terminal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr int exit_usage = 2;
// A progress line shows only in a run longer than this, and is redrawn at most
// this often.
constexpr auto progress_after = std::chrono::seconds(1);
constexpr auto progress_every = std::chrono::milliseconds(100);
// The bytes of a name too long that its message shows, at most.
constexpr std::size_t shown_start = 64;

// What a worker does with the name it took.
enum class next_step { filter, refuse, stop };

// "vemdo-batch: standard input: <reason>": a standard stream, named as the
// system's words name it, not quoted as a file's name would be.
void report_standard_stream(const char *stream, int error) {
  message_line line;
  start_line(line, batch_program_name);
  add_text(line, stream);
  add_text(line, ": ");
  add_text(line, describe_error(error));
  end_line(line);
}

void worker_thread(batch &run, worker &me);

// --- Workers -----------------------------------------------------------------

// Starts one more worker, with names_lock held. False when no thread can be
// had: the run goes on with the workers it has.
bool start_worker(batch &run) {
  try {
    run.workers.push_back(std::make_unique<worker>());
    worker &me = *run.workers.back();
    {
      const std::lock_guard<std::mutex> hold(run.running_lock);
      ++run.running;
    }
    ++run.idle;
    try {
      run.threads.emplace_back(worker_thread, std::ref(run), std::ref(me));
    } catch (const std::system_error &) {
      --run.idle;
      const std::lock_guard<std::mutex> hold(run.running_lock);
      --run.running;
      throw;
    }
    return true;
  } catch (const std::exception &) {
    run.cannot_start = true;
    return false;
  }
}

// Takes the next name for the worker, into me.input, with its result's place
// in me.directories and me.name. On `refuse`, me.failure says why.
next_step take_next(batch &run, worker &me) {
  const std::lock_guard<std::mutex> hold(run.names_lock);
  if (run.names_ended || interrupt_caught() != 0) {
    return next_step::stop;
  }
  int error = 0;
  const name_read got = next_name(run.names, me.input, error);
  if (got == name_read::end) {
    run.names_ended = true;
    return next_step::stop;
  }
  --run.idle;
  // Each busy worker may call for another, up to the number of jobs.
  if (run.idle == 0 && static_cast<int>(run.workers.size()) < run.jobs && !run.cannot_start) {
    start_worker(run);
  }
  me.failure = job_failure{};
  if (got != name_read::name) {
    me.refused = got;
    me.listed = run.names.listed;
    me.failure.error = got == name_read::read_error ? error : 0;
    // A read error ends the list; a name that is none is only skipped.
    run.names_ended = got == name_read::read_error;
    return next_step::refuse;
  }
  return next_step::filter;
}

// The line for a name the list could not give: the list, and for a name its
// place in it, "list:3", as other tools say it; a name too long shown by a
// bounded start.
void report_refused(batch &run, const worker &me) {
  run.failed = true;
  const std::lock_guard<std::mutex> hold(run.report_lock);
  clear_progress(run.progress);
  message_line line;
  start_line(line, batch_program_name);
  add_name(line, run.settings.files0_from);
  if (me.refused == name_read::read_error) {
    add_text(line, ": ");
    add_text(line, describe_error(me.failure.error));
    end_line(line);
    return;
  }
  add_text(line, (":" + std::to_string(me.listed) + ": ").c_str());
  if (me.refused == name_read::empty_name) {
    add_text(line, "invalid zero-length file name");
  } else {
    // Cut where a character starts, so that no character is shown in halves.
    std::size_t cut = shown_start;
    while (cut > 0 && (static_cast<unsigned char>(me.input[cut]) & 0xC0U) == 0x80U) {
      --cut;
    }
    add_text(line, "name starting ");
    add_name(line, me.input.substr(0, cut).c_str());
    add_text(line, ": ");
    add_text(line, describe_error(ENAMETOOLONG));
  }
  end_line(line);
}

// Takes names and filters their pictures until the names end.
void work(batch &run, worker &me) {
  for (;;) {
    next_step step = next_step::stop;
    try {
      step = take_next(run, me);
      if (step == next_step::refuse && interrupt_caught() == 0) {
        report_refused(run, me);
      } else if (step == next_step::filter) {
        filter_one(run, me);
      }
    } catch (const std::bad_alloc &) {
      // Memory ran out for a name or its result's place: no string is made to say so.
      report(run, me.input.c_str(), describe_error(ENOMEM));
    }
    if (step == next_step::stop) {
      commit_results(run, me);
      break;
    }
    ++run.done;
    const std::lock_guard<std::mutex> hold(run.names_lock);
    ++run.idle;
  }
  const std::lock_guard<std::mutex> hold(run.running_lock);
  if (--run.running == 0) {
    run.all_done.notify_all();
  }
}

// A worker's own thread: interrupts are the main thread's to take.
void worker_thread(batch &run, worker &me) {
  hold_interrupts_in_thread();
  work(run, me);
}

// --- The run -----------------------------------------------------------------

// The target directory opened and the names' source opened. False, once
// reported, if either cannot be.
bool prepare(batch &run, bool show_progress) {
  const batch_settings &settings = run.settings;
  if (const int error = open_directory(settings.target, run.target)) {
    report(run, settings.target, describe_error(error));
    return false;
  }
  run.target_shown = settings.target;
  // A drive alone ("C:", Windows) names its working directory: "C:a.256" is a
  // file in it, where "C:/a.256" would be one in the drive's root.
  const bool drive_alone = root_length(settings.target) == run.target_shown.size() &&
                           run.target_shown.size() == 2 && run.target_shown[1] == ':';
  if (!drive_alone && (run.target_shown.empty() || !is_separator(run.target_shown.back()))) {
    run.target_shown += '/';
  }
  if (settings.files0_from != nullptr) {
    const bool from_input = std::strcmp(settings.files0_from, "-") == 0;
    // A closed standard input is the null device now: an empty list, where
    // there was none at all.
    if (from_input && standard_input_was_closed()) {
      report_standard_stream("standard input", EBADF);
      return false;
    }
    int error = 0;
    run.names.list = from_input ? stdin : open_to_read(settings.files0_from, error);
    if (run.names.list == nullptr) {
      report(run, settings.files0_from, describe_error(error));
      return false;
    }
    run.total = show_progress ? count_listed(run.names.list) : -1;
  } else {
    run.names.operands = settings.files.data();
    run.names.operand_count = settings.files.size();
    run.total = static_cast<long long>(settings.files.size());
  }
  make_result_record(run.record);
  return true;
}

// Runs the workers to the end of the names, drawing the progress line
// meanwhile where it is wanted. Returns the interrupt that ended the run early,
// or 0. When not even one thread can be had, this thread does the work itself.
int run_workers(batch &run, bool show_progress) {
  bool started = false;
  {
    const std::lock_guard<std::mutex> hold(run.names_lock);
    started = start_worker(run);
  }
  if (!started) {
    run.workers.push_back(std::make_unique<worker>());
    run.workers.back()->takes_interrupts = true;
    run.running = 1;
    run.idle = 1;
    work(run, *run.workers.back());
  }
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(run.running_lock);
  while (run.running > 0 && interrupt_caught() == 0) {
    // An interrupt cuts the wait short.
    run.all_done.wait_for(hold, progress_every);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Not while a worker reports: its line goes first, the next round redraws.
    std::unique_lock<std::mutex> reporting(run.report_lock, std::try_to_lock);
    if (reporting && show_progress && run.running > 0 && elapsed >= progress_after) {
      draw_progress(run.progress, run.done.load(), run.total,
                    std::chrono::duration<double>(elapsed).count());
    }
  }
  hold.unlock();
  // A worker stuck on standard error holds its lock; the line stays then.
  if (std::unique_lock<std::mutex> reporting(run.report_lock, std::try_to_lock); reporting) {
    clear_progress(run.progress);
  }
  if (const int interrupt = interrupt_caught()) {
    // Workers still waiting for a name or for an input (a pipe, a FIFO) have
    // nothing to finish; those writing finish, or remove what they began.
    // Results left pending for a flush are removed here, whatever their
    // workers wait for.
    drop_sync_groups();
    stop_writing();
    return interrupt;
  }
  // No worker starts another once all have ended.
  for (std::thread &thread : run.threads) {
    thread.join();
  }
  return 0;
}

// Text for standard output; a closed one (now the null device) fails as a
// write to it would, rather than take the text for shown.
int show(const char *text) {
  int error = EBADF;
  if (!standard_output_was_closed()) {
    std::fputs(text, stdout);
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
      return EXIT_SUCCESS;
    }
    error = errno != 0 ? errno : EIO;
  }
  report_standard_stream("standard output", error);
  return EXIT_FAILURE;
}

} // namespace

int main(int argc, char **argv) {
  prepare_process();
  static batch run;
  std::string problem;
  switch (parse_batch_options(argc, argv, run.settings, problem)) {
  case parse_outcome::help:
    return show(batch_help);
  case parse_outcome::version:
    return show("vemdo-batch " VEMDO_VERSION "\n");
  case parse_outcome::usage_error: {
    const std::string line = std::string(batch_program_name) + ": " + problem +
                             " (usage: " + batch_usage + "; --help tells more)\n";
    write_standard_error(line.data(), line.size());
    return exit_usage;
  }
  case parse_outcome::run:
    break;
  }
  run.jobs = run.settings.jobs > 0 ? run.settings.jobs : usable_processors();
  if (run.settings.stream) {
    return run_stream(run.settings, run.jobs);
  }
  const bool show_progress = !run.settings.quiet && is_terminal(stderr);
  if (!prepare(run, show_progress)) {
    return EXIT_FAILURE;
  }
  catch_interrupts();
  if (const int interrupt = run_workers(run, show_progress)) {
    end_as_interrupted(interrupt);
  }
  return run.failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
