// vemdo-batch's run: the state its worker threads share, and what one worker
// does with one name. app/batch_main.cpp drives the run: it takes the names
// and starts and ends the workers; app/batch_picture.cpp does one picture's
// job, from the result's place under DIR to the report of a failure.
#pragma once

#include "app/batch_names.h"
#include "app/batch_options.h"
#include "app/filter_file.h"
#include "app/progress.h"
#include "image/raw_image.h"
#include "image/result_record.h"
#include "image/sync_group.h"
#include "platform/files.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr const char *batch_program_name = "vemdo-batch";

// A job's own memory, made when it first has a picture to filter; a PGM
// picture's vectors keep their room for the next one.
struct pictures {
  raw_image noisy;
  raw_image result;
  pixmap any_noisy;
  pixmap any_result;
  std::vector<unsigned char> any_file; // the P5 result as written
};

struct worker {
  std::unique_ptr<pictures> own;
  std::string input;
  std::string output;                  // as messages show it: DIR, then the result's path in it
  name_read refused = name_read::name; // why the list's name was refused
  long long listed = 0;                // and its place in the list
  std::vector<std::string> directories;
  std::string name;
  job_failure failure{};
  sync_group_ptr group; // with --sync: the results written and not yet in place
  // The main thread working alone: it takes the interrupts, which a pending
  // result would hold while it waits for the next name.
  bool takes_interrupts = false;
};

struct batch {
  batch_settings settings;
  directory_handle target{};
  std::string target_shown; // DIR, ending in a separator
  result_record record;
  long long total = -1; // pictures in the run, when known
  std::atomic<long long> done{0};
  std::atomic<bool> failed{false};
  // Workers filtering a picture now: a PGM picture takes the idle jobs too.
  std::atomic<int> filtering{0};

  // The names, and the workers: taken and started under `names_lock`.
  std::mutex names_lock;
  name_source names;
  bool names_ended = false;
  int jobs = 1;
  int idle = 0; // workers between two pictures
  bool cannot_start = false;
  std::vector<std::unique_ptr<worker>> workers;
  std::vector<std::thread> threads;

  // Standard error and the progress line on it.
  std::mutex report_lock;
  // The workers running. Apart from report_lock, so that a worker stuck on a
  // standard error nobody reads cannot keep the run from ending on an
  // interrupt.
  std::mutex running_lock;
  std::condition_variable all_done;
  int running = 0;
  progress_line progress;
};

// One line on standard error, "vemdo-batch: <file>: <reason>", the progress
// line cleared first; marks the run failed. It makes no string, so it can say
// that memory ran out.
void report(batch &run, const char *file, const char *reason);

// Reads, filters and writes the picture me.input names, and reports a
// failure, unless an interrupt is why it failed.
void filter_one(batch &run, worker &me);

// With --sync: puts the worker's pending results in place, durable, and
// reports each that fails. Called by the worker before it ends.
void commit_results(batch &run, worker &me);
