// One picture of a vemdo-batch run, as a worker does it: the result's place
// under DIR checked (with --update, a result no older than the picture ends
// the job there, at the cost of a status call or two), the picture read, the
// result's directories entered (and made, with --parents) only once it has
// been read, so that a name that fails leaves nothing behind; then the filter
// and the write, and one line on standard error if any of it fails. A failure
// caused by an interrupt is none to report: the run is ending.
#include "app/batch_run.h"
#include "app/report.h"
#include "platform/interrupts.h"
#include "platform/process.h"

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>

void report(batch &run, const char *file, const char *reason) {
  run.failed = true;
  const std::lock_guard<std::mutex> hold(run.report_lock);
  clear_progress(run.progress);
  report_line(batch_program_name, file, reason);
}

namespace {

// "<input>: not written: <text><name><rest>", for a picture refused for its
// result's name before it is read; names shown as names are.
void report_not_written(batch &run, const std::string &input, const char *text,
                        const std::string &name, const std::string &rest) {
  run.failed = true;
  const std::lock_guard<std::mutex> hold(run.report_lock);
  clear_progress(run.progress);
  message_line line;
  start_line(line, batch_program_name);
  add_name(line, input.c_str());
  add_text(line, ": not written: ");
  add_text(line, text);
  add_name(line, name.c_str());
  add_text(line, rest.c_str());
  end_line(line);
}

// Reports the failed job, unless the interrupt is why it failed.
void report_job(batch &run, const job_failure &failure) {
  if (interrupt_caught() == 0) {
    run.failed = true;
    const std::lock_guard<std::mutex> hold(run.report_lock);
    clear_progress(run.progress);
    report_failure(batch_program_name, failure);
  }
}

// Why a name would name no file of its own, in words to follow it.
const char *trouble_words(name_trouble trouble) {
  switch (trouble) {
  case name_trouble::names_a_stream:
    return "has a ':', which names a stream of a file on this system";
  case name_trouble::names_a_device:
    return "is a device's name on this system";
  case name_trouble::only_dots_and_blanks:
    return "is made of dots and blanks, which this system drops from a name's end";
  case name_trouble::none:
    break;
  }
  return "";
}

// Whether the result of me.input has a place in DIR; reports why not.
bool place_result(batch &run, worker &me) {
  // With --parents, a name longer than any path the program opens is refused
  // before it is taken apart, which would cost memory in proportion to it.
  // And a name the system would take for another is no name of a file here.
  const bool too_long = run.settings.parents && me.input.size() >= path_capacity;
  if (too_long || !takes_name(me.input.c_str())) {
    me.failure.input = me.input.c_str();
    me.failure.file = me.input.c_str();
    me.failure.error = too_long ? ENAMETOOLONG : EILSEQ;
    report_job(run, me.failure);
    return false;
  }
  const result_path_check check =
      result_path(me.input, run.settings.parents, me.directories, me.name);
  me.output = run.target_shown;
  for (const std::string &part : me.directories) {
    me.output += part + '/';
  }
  me.output += me.name;
  if (check == result_path_check::leaves_directory) {
    report_not_written(run, me.input, "with --parents, '..' would put its result outside ",
                       run.target_shown, "");
  } else if (check == result_path_check::not_a_file) {
    report_not_written(run, me.input, "its result's name ", me.name,
                       std::string(" ") + trouble_words(why_not_own_file(me.name.c_str())));
  } else if (check == result_path_check::not_a_directory) {
    report_not_written(run, me.input, "its result's directory ", me.directories.back(),
                       std::string(" ") +
                           trouble_words(why_not_own_file(me.directories.back().c_str())));
  }
  return check == result_path_check::fits;
}

// Whether a's content changed before b's did, to the nanosecond.
bool older(const name_status &a, const name_status &b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

// With --update: whether me.input's result is a regular file no older than
// the input, itself a regular file, found without making a directory or
// following a link to one. A result that is the input, or a result of this
// run, is not taken for one: the write refuses those, and says so.
bool up_to_date(batch &run, const worker &me) {
  name_status input{};
  if (look_up_file(working_directory(), me.input.c_str(), input) != 0 || !input.regular) {
    return false;
  }
  directory_handle directory{};
  std::size_t entered = 0;
  if (enter_result_directory(run.target, me.directories, directory, entered, false) != 0) {
    return false;
  }
  name_status result{};
  const int error = look_up_file(directory, me.name.c_str(), result);
  if (directory.value != run.target.value) {
    close_directory(directory);
  }
  if (error != 0 || !result.regular || older(result, input) ||
      (result.identity.device == input.identity.device &&
       result.identity.file == input.identity.file)) {
    return false;
  }
  const std::lock_guard<std::mutex> hold(run.record.lock);
  return !record_holds(run.record, result.identity);
}

void report_commit_failure(void *context, const char *shown, const char *input_shown, int error,
                           write_refusal refusal) {
  job_failure failure{};
  failure.input = input_shown;
  failure.file = shown;
  failure.error = error;
  failure.refusal = refusal;
  batch &run = *static_cast<batch *>(context);
  run.failed = true;
  const std::lock_guard<std::mutex> hold(run.report_lock);
  clear_progress(run.progress);
  report_failure(batch_program_name, failure);
}

// The job's pictures, and with --sync its group, made when it first has a
// picture to filter. False, once reported, when memory ran out.
bool ready_to_filter(batch &run, worker &me) {
  if (me.own == nullptr) {
    me.own.reset(new (std::nothrow) pictures);
  }
  if (me.own != nullptr && run.settings.sync && me.group == nullptr) {
    me.group = make_sync_group();
  }
  if (me.own == nullptr || (run.settings.sync && me.group == nullptr)) {
    report(run, me.input.c_str(), describe_error(ENOMEM));
    return false;
  }
  return true;
}

// Whether the picture is read as PGM: by its name, unless --format says.
bool is_pgm(const batch &run, const std::string &input) {
  if (run.settings.format != picture_format::by_name) {
    return run.settings.format == picture_format::pgm;
  }
  constexpr const char suffix[] = ".pgm";
  constexpr std::size_t length = sizeof suffix - 1;
  if (input.size() < length) {
    return false;
  }
  for (std::size_t k = 0; k < length; ++k) {
    const char c = input[input.size() - length + k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[k]) {
      return false;
    }
  }
  return true;
}

// Enters (and with --parents makes) the result's directories under DIR;
// reports why not, unless an interrupt is why.
bool enter_result(batch &run, const worker &me, directory_handle &directory) {
  std::size_t entered = 0;
  const int error = enter_result_directory(run.target, me.directories, directory, entered);
  if (error != 0 && interrupt_caught() == 0) {
    std::string shown = run.target_shown;
    for (std::size_t part = 0; part <= entered; ++part) {
      shown += (part > 0 ? "/" : "") + me.directories[part];
    }
    report(run, shown.c_str(),
           error == ELOOP ? "is a symbolic link, which is not followed" : describe_error(error));
  }
  return error == 0;
}

} // namespace

void commit_results(batch &run, worker &me) {
  if (me.group != nullptr) {
    commit_sync_group(*me.group, report_commit_failure, &run);
  }
}

void filter_one(batch &run, worker &me) {
  if (!place_result(run, me)) {
    return;
  }
  if (run.settings.update && up_to_date(run, me)) {
    return;
  }
  if (!ready_to_filter(run, me)) {
    return;
  }
  const bool pgm = is_pgm(run, me.input);
  if (!(pgm ? read_pgm_input(me.input.c_str(), me.own->any_noisy, me.failure)
            : read_input(me.input.c_str(), me.own->noisy, me.failure))) {
    report_job(run, me.failure);
    return;
  }
  directory_handle directory{};
  if (!enter_result(run, me, directory)) {
    return;
  }
  const output_place output{directory, me.name.c_str(), me.output.c_str(), &run.record,
                            me.group.get()};
  bool ok = false;
  if (pgm) {
    // A job alone takes the idle jobs' share of its picture.
    const int others = run.filtering.fetch_add(1);
    ok = filter_and_write_pgm(output, me.own->any_noisy, me.own->any_result, me.own->any_file,
                              run.jobs - others, me.failure);
    run.filtering.fetch_sub(1);
  } else {
    ok = filter_and_write(output, me.own->noisy, me.own->result, me.failure);
  }
  if (directory.value != run.target.value) {
    close_directory(directory);
  }
  // Once interrupted, a write refused for it is no failure to report.
  if (!ok) {
    report_job(run, me.failure);
  }
  if (me.group != nullptr && (sync_group_full(*me.group) || me.takes_interrupts)) {
    commit_results(run, me);
  }
}
