// vemdo-batch: filters many pictures in one process, each exactly as a vemdo
// run filters one, and writes each result under its picture's base name into a
// target folder.
//
//   vemdo-batch [OPTION]... -t DIR FILE...
//   vemdo-batch [OPTION]... -t DIR --files0-from=F
//
// The names are streamed: a worker thread that is free takes the next one from
// the command line or from F. Each worker owns its two pictures for the whole
// run, so nothing is allocated per picture. The base names taken are kept in a
// table of fixed size, so that a second picture of one name is refused instead
// of overwriting the first one's result. A failure is reported as it comes, one
// line for a picture, and the others go on; an interrupt stops the taking of
// names, lets the results being written finish, and then ends the process.
#include "app/filter_file.h"
#include "app/report.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#ifndef VEMDO_VERSION
#define VEMDO_VERSION "unknown"
#endif

namespace {

constexpr const char *program_name = "vemdo-batch";
constexpr int exit_usage = 2;
constexpr int max_jobs = 1024;
// The base names one run can tell apart: hashes in a table of 2^22 slots
// (32 MiB, whose pages are touched only as names arrive), at most three
// quarters full so that a lookup stays short.
constexpr std::size_t name_slots = std::size_t{1} << 22;
constexpr std::size_t max_names = name_slots / 4 * 3;
// SipHash-2-4's initial state, "somepseudorandomlygeneratedbytes".
constexpr std::uint64_t siphash_init[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL,
                                           0x6c7967656e657261ULL, 0x7465646279746573ULL};
// A progress line shows only in a run longer than this, and is redrawn at most
// this often.
constexpr auto progress_after = std::chrono::seconds(1);
constexpr auto progress_every = std::chrono::milliseconds(100);
constexpr int progress_capacity = 128;

static_assert((name_slots & (name_slots - 1)) == 0, "a slot is a hash's low bits");

constexpr const char *usage_line = "vemdo-batch [OPTION]... -t DIR FILE...";
constexpr const char *help_text = R"(Usage: vemdo-batch [OPTION]... -t DIR FILE...
  or:  vemdo-batch [OPTION]... -t DIR --files0-from=F
Filter each FILE, a raw 256x256 8-bit grayscale picture, as vemdo(1) does, and
write the result into the folder DIR under the FILE's base name.

  -t, --target-directory=DIR  write the results into DIR, which must exist
      --files0-from=F         take the FILEs from F, each ended by a NUL byte;
                              with F -, from standard input
  -j, --jobs=N                filter N pictures at a time (default: one for
                              each processor this process may use)
  -q, --quiet                 show no progress line
      --help                  show this help and exit
      --version               show the version and exit

A result replaces an older file of that name whole or not at all. A FILE whose
base name an earlier FILE of the run had (ASCII letters compared without case)
is refused. Exit status: 0 when every picture was written, 1 when one or more
failed, 2 for a usage error.
)";

struct settings {
  const char *target = nullptr;
  const char *files0_from = nullptr;
  int jobs = 0; // 0: one for each usable processor
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<char *> files;
};

// Where the names come from, and the base names taken so far. Workers use it
// under `lock`.
struct name_source {
  std::mutex lock;
  char **operands = nullptr;
  std::size_t operand_count = 0;
  std::size_t next_operand = 0;
  std::FILE *list = nullptr;
  const char *list_name = nullptr;
  long long list_index = 0; // names read from the list so far
  bool ended = false;
  std::uint64_t key[2] = {};     // the run's secret key for hashing names
  std::uint64_t *seen = nullptr; // name_slots hashes; 0: a free slot
  std::size_t seen_count = 0;
};

struct batch {
  const char *target = nullptr;
  name_source names;
  long long total = -1; // pictures in the run, when known
  std::atomic<long long> done{0};
  std::atomic<bool> failed{false};
  // Standard error, the progress line on it, and the workers still running.
  std::mutex report_lock;
  std::condition_variable all_done;
  int running = 0;
  int progress_width = 0; // of the progress line on the screen; 0: none
};

// Why a name is not filtered at all.
enum class refusal {
  system_error,   // failure.error says which
  same_base_name, // an earlier name of the run had it
  empty_name,     // in a list
  too_many_names, // more than the table of base names holds
};

// One worker's own memory for the whole run.
struct worker {
  raw_image noisy;
  raw_image result;
  char input[path_capacity];
  char output[path_capacity];
  job_failure failure;
  refusal why;
};

// What the worker is to do with the name it took.
enum class next_step { filter, refuse, stop };

// --- Options -------------------------------------------------------------

int usage_error(const char *problem, const char *detail = "") {
  std::fprintf(stderr, "%s: %s%s (usage: %s; --help tells more)\n", program_name, problem, detail,
               usage_line);
  return exit_usage;
}

bool parse_jobs(const char *text, int &jobs) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > max_jobs) {
    return false;
  }
  jobs = static_cast<int>(value);
  return true;
}

// Takes the value of an option that needs one: `attached` (what follows '=',
// or the letter of a short option), or, when there is none, the next
// argument. Null when there is no value at all.
const char *option_value(const char *attached, int argc, char **argv, int &k) {
  if (attached != nullptr) {
    return attached;
  }
  return k + 1 < argc ? argv[++k] : nullptr;
}

// Sets one option from its name (long, or one letter) and value. Returns 0 or
// the usage error's exit status.
int set_option(settings &options, const char *name, const char *value) {
  const auto is = [name](const char *letter, const char *word) {
    return std::strcmp(name, letter) == 0 || std::strcmp(name, word) == 0;
  };
  if (is("t", "target-directory")) {
    options.target = value;
  } else if (std::strcmp(name, "files0-from") == 0) {
    options.files0_from = value;
  } else if (is("j", "jobs") && !parse_jobs(value, options.jobs)) {
    char problem[64];
    std::snprintf(problem, sizeof problem, "-j wants a number of jobs from 1 to %d, not ",
                  max_jobs);
    return usage_error(problem, value);
  }
  return 0;
}

// The long options that take a value.
bool takes_value(const char *name) {
  return std::strcmp(name, "target-directory") == 0 || std::strcmp(name, "jobs") == 0 ||
         std::strcmp(name, "files0-from") == 0;
}

// One "--name", "--name=VALUE" or "--name VALUE"; `k` moves past a value
// taken from the next argument. Returns 0 or the usage error's exit status.
int parse_long(const char *arg, int argc, char **argv, int &k, settings &options) {
  char name[32];
  const char *equals = std::strchr(arg, '=');
  const std::size_t length =
      equals != nullptr ? static_cast<std::size_t>(equals - arg - 2) : std::strlen(arg + 2);
  if (length >= sizeof name) {
    return usage_error("unknown option ", arg);
  }
  std::memcpy(name, arg + 2, length);
  name[length] = '\0';
  bool *flag = std::strcmp(name, "quiet") == 0     ? &options.quiet
               : std::strcmp(name, "help") == 0    ? &options.help
               : std::strcmp(name, "version") == 0 ? &options.version
                                                   : nullptr;
  if (flag != nullptr) {
    *flag = true;
    return equals != nullptr ? usage_error("this option takes no value: ", arg) : 0;
  }
  if (!takes_value(name)) {
    return usage_error("unknown option ", arg);
  }
  const char *value = option_value(equals != nullptr ? equals + 1 : nullptr, argc, argv, k);
  return value != nullptr ? set_option(options, name, value)
                          : usage_error("a value is missing after ", arg);
}

// One group of short options: "-q", "-j4", "-qt DIR".
int parse_short(const char *arg, int argc, char **argv, int &k, settings &options) {
  for (const char *letter = arg + 1; *letter != '\0'; ++letter) {
    const char name[2] = {*letter, '\0'};
    if (*letter == 'q') {
      options.quiet = true;
    } else if (*letter != 't' && *letter != 'j') {
      return usage_error("unknown option -", name);
    } else {
      // The rest of the group, or else the next argument, is the value.
      const char *value = option_value(letter[1] != '\0' ? letter + 1 : nullptr, argc, argv, k);
      return value != nullptr ? set_option(options, name, value)
                              : usage_error("a value is missing after -", name);
    }
  }
  return 0;
}

// GNU style: options and FILEs in any order, "--" ends the options.
int parse(int argc, char **argv, settings &options) {
  bool options_ended = false;
  for (int k = 1; k < argc; ++k) {
    char *arg = argv[k];
    int status = 0;
    if (options_ended || arg[0] != '-' || arg[1] == '\0') {
      options.files.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options_ended = true;
    } else {
      status = arg[1] == '-' ? parse_long(arg, argc, argv, k, options)
                             : parse_short(arg, argc, argv, k, options);
    }
    if (status != 0) {
      return status;
    }
  }
  return 0;
}

// --- Reports and progress --------------------------------------------------

void clear_progress(batch &run) {
  if (run.progress_width > 0) {
    std::fprintf(stderr, "\r%*s\r", run.progress_width, "");
    run.progress_width = 0;
  }
}

// One line on standard error, "vemdo-batch: <file>: <reason>", clear of the
// progress line.
void report(batch &run, const char *file, const char *reason) {
  const std::lock_guard<std::mutex> hold(run.report_lock);
  clear_progress(run);
  report_line(program_name, file, reason);
}

void report_job(batch &run, const job_failure &failure) {
  const std::lock_guard<std::mutex> hold(run.report_lock);
  clear_progress(run);
  report_failure(program_name, failure);
}

// "12 s", "3 min 20 s", "2 h 5 min".
void format_duration(double seconds, char (&text)[32]) {
  const long long whole = std::llround(seconds);
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%lld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole % 3600 / 60);
  }
}

// Called with report_lock held.
void draw_progress(batch &run, double seconds) {
  const long long done = run.done.load();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char line[progress_capacity];
  int width = 0;
  if (run.total >= 0 && rate > 0) {
    char left[32];
    format_duration(static_cast<double>(run.total - done) / rate, left);
    width = std::snprintf(line, sizeof line, "%s: %lld/%lld pictures, %.0f/s, %s left",
                          program_name, done, run.total, rate, left);
  } else {
    width = std::snprintf(line, sizeof line, "%s: %lld pictures, %.0f/s", program_name, done, rate);
  }
  width = std::min(width, progress_capacity - 1);
  // Blanks over what is left of a longer line before.
  std::fprintf(stderr, "\r%s%*s", line, std::max(run.progress_width - width, 0), "");
  run.progress_width = std::max(run.progress_width, width);
}

// --- Names -----------------------------------------------------------------

// The base name in `path`: what follows its last separator; empty when the
// path ends in one, as a folder's may.
const char *base_name(const char *path, std::size_t &length) {
  const std::size_t end = std::strlen(path);
  std::size_t start = end;
  while (start > 0 && !is_separator(path[start - 1])) {
    --start;
  }
  length = end - start;
  return path + start;
}

std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = rotate(v[1], 13) ^ v[0];
  v[0] = rotate(v[0], 32);
  v[2] += v[3];
  v[3] = rotate(v[3], 16) ^ v[2];
  v[0] += v[3];
  v[3] = rotate(v[3], 21) ^ v[0];
  v[2] += v[1];
  v[1] = rotate(v[1], 17) ^ v[2];
  v[2] = rotate(v[2], 32);
}

void sip_block(std::uint64_t (&v)[4], std::uint64_t block) {
  v[3] ^= block;
  sip_round(v);
  sip_round(v);
  v[0] ^= block;
}

// SipHash-2-4 of the name under the run's secret key, letters folded to lower
// case. The key keeps anyone from choosing names that collide, as they could
// for a plain hash; the folding keeps "A.256" from replacing "a.256" in a
// folder whose system tells no case apart.
std::uint64_t name_key(const std::uint64_t (&key)[2], const char *name, std::size_t length) {
  std::uint64_t v[4] = {siphash_init[0] ^ key[0], siphash_init[1] ^ key[1],
                        siphash_init[2] ^ key[0], siphash_init[3] ^ key[1]};
  std::uint64_t block = 0;
  for (std::size_t k = 0; k < length; ++k) {
    auto byte = static_cast<unsigned char>(name[k]);
    if (byte >= 'A' && byte <= 'Z') {
      byte = static_cast<unsigned char>(byte - 'A' + 'a');
    }
    block |= std::uint64_t{byte} << (8 * (k % 8));
    if (k % 8 == 7) {
      sip_block(v, block);
      block = 0;
    }
  }
  sip_block(v, block | (std::uint64_t{length & 0xFFU} << 56));
  v[2] ^= 0xFFU;
  for (int k = 0; k < 4; ++k) {
    sip_round(v);
  }
  const std::uint64_t hash = v[0] ^ v[1] ^ v[2] ^ v[3];
  return hash != 0 ? hash : 1;
}

// Marks the name as taken; false if it was taken before.
bool take_name(name_source &names, std::uint64_t key) {
  std::size_t slot = key & (name_slots - 1);
  while (names.seen[slot] != 0) {
    if (names.seen[slot] == key) {
      return false;
    }
    slot = (slot + 1) & (name_slots - 1);
  }
  names.seen[slot] = key;
  ++names.seen_count;
  return true;
}

// Reads the list's next NUL-ended name into `name`. 1: a name; 0: the list
// has ended; otherwise an errno value (a name too long, a read error).
int read_listed_name(name_source &names, char (&name)[path_capacity]) {
  std::size_t length = 0;
  bool too_long = false;
  int c = 0;
  while ((c = std::getc(names.list)) != EOF && c != '\0') {
    if (length + 1 < sizeof name) {
      name[length++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  name[length] = '\0';
  if (c == EOF && std::ferror(names.list) != 0) {
    return errno != 0 ? errno : EIO;
  }
  if (c == EOF && length == 0) {
    return 0; // a last name needs no NUL after it
  }
  ++names.list_index;
  return too_long ? ENAMETOOLONG : 1;
}

// Reads the next name, from the list or the command line, into me.input.
// Called with the names' lock held.
next_step read_next_name(name_source &names, worker &me) {
  if (names.list != nullptr) {
    const int got = read_listed_name(names, me.input);
    if (got == 0) {
      names.ended = true;
      return next_step::stop;
    }
    if (got != 1 || me.input[0] == '\0') {
      std::snprintf(me.output, sizeof me.output, "%s:%lld", names.list_name, names.list_index);
      me.failure.file = me.output;
      me.failure.error = got;
      me.why = got != 1 ? refusal::system_error : refusal::empty_name;
      // A read error ends the list; a bad name is only skipped.
      names.ended = got != 1 && got != ENAMETOOLONG;
      return next_step::refuse;
    }
    return next_step::filter;
  }
  if (names.next_operand == names.operand_count) {
    names.ended = true;
    return next_step::stop;
  }
  const char *operand = names.operands[names.next_operand++];
  const int length = std::snprintf(me.input, sizeof me.input, "%s", operand);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof me.input) {
    me.failure.file = operand;
    me.failure.error = ENAMETOOLONG;
    me.why = refusal::system_error;
    return next_step::refuse;
  }
  return next_step::filter;
}

// Takes the next name for the worker: its input, and its output in the target
// folder. On `refuse`, me.why says why, and me.failure.file names what failed
// (for a bad name in a list, the list and the name's place in it).
next_step take_next(batch &run, worker &me) {
  name_source &names = run.names;
  const std::lock_guard<std::mutex> hold(names.lock);
  if (names.ended || interrupt_caught() != 0) {
    return next_step::stop;
  }
  if (const next_step step = read_next_name(names, me); step != next_step::filter) {
    return step;
  }
  me.failure.file = me.input;
  std::size_t length = 0;
  const char *base = base_name(me.input, length);
  const std::size_t target_length = std::strlen(run.target);
  const bool needs_separator = target_length > 0 && !is_separator(run.target[target_length - 1]);
  const int written = std::snprintf(me.output, sizeof me.output, "%s%s%.*s", run.target,
                                    needs_separator ? "/" : "", static_cast<int>(length), base);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof me.output) {
    me.failure.error = ENAMETOOLONG;
    me.why = refusal::system_error;
    return next_step::refuse;
  }
  // "", "." and ".." name folders, whose reading fails: they take no name.
  if (length == 0 || (base[0] == '.' && (length == 1 || (length == 2 && base[1] == '.')))) {
    return next_step::filter;
  }
  if (names.seen_count == max_names) {
    me.why = refusal::too_many_names;
    return next_step::refuse;
  }
  if (!take_name(names, name_key(names.key, base, length))) {
    me.why = refusal::same_base_name;
    return next_step::refuse;
  }
  return next_step::filter;
}

void say_refused(batch &run, const worker &me) {
  char reason[printable_capacity + 128];
  switch (me.why) {
  case refusal::same_base_name: {
    char printable[printable_capacity];
    printable_name(me.output, printable);
    std::snprintf(reason, sizeof reason,
                  "an earlier picture of this run has the same base name; not written to %s",
                  printable);
    break;
  }
  case refusal::empty_name:
    std::snprintf(reason, sizeof reason, "invalid zero-length file name");
    break;
  case refusal::too_many_names:
    std::snprintf(reason, sizeof reason, "one run takes at most %zu pictures; split the list",
                  max_names);
    break;
  case refusal::system_error:
    std::snprintf(reason, sizeof reason, "%s", describe_error(me.failure.error));
    break;
  }
  report(run, me.failure.file, reason);
}

void work(batch &run, worker &me) {
  for (;;) {
    const next_step step = take_next(run, me);
    if (step == next_step::stop) {
      break;
    }
    const bool ok = step == next_step::filter &&
                    filter_file(me.input, me.output, me.noisy, me.result, me.failure);
    // Once interrupted, a write refused for it is no failure to report.
    if (!ok && interrupt_caught() == 0) {
      run.failed = true;
      if (step == next_step::refuse) {
        say_refused(run, me);
      } else {
        report_job(run, me.failure);
      }
    }
    ++run.done;
  }
  const std::lock_guard<std::mutex> hold(run.report_lock);
  if (--run.running == 0) {
    run.all_done.notify_all();
  }
}

// The names in a list file, counted ahead for the progress line; -1 when the
// list cannot be read twice (a pipe).
long long count_listed(std::FILE *list) {
  if (list == stdin || std::fseek(list, 0, SEEK_END) != 0) {
    return -1;
  }
  const bool empty = std::ftell(list) == 0;
  std::rewind(list);
  long long count = 0;
  int last = '\0';
  for (int c = 0; (c = std::getc(list)) != EOF; last = c) {
    count += c == '\0' ? 1 : 0;
  }
  // A last name needs no NUL after it.
  count += !empty && last != '\0' ? 1 : 0;
  std::rewind(list);
  return count;
}

// What is missing or too much on a command line that parsed. Returns 0 or the
// usage error's exit status.
int check_usage(const settings &options) {
  if (options.target == nullptr) {
    return usage_error("no target folder: -t DIR is missing");
  }
  if (options.files0_from != nullptr && !options.files.empty()) {
    return usage_error("FILEs cannot come with --files0-from as well: ", options.files[0]);
  }
  if (options.files0_from == nullptr && options.files.empty()) {
    return usage_error("no FILEs given");
  }
  return 0;
}

// The target folder checked, the names' source opened and the table of base
// names made. False, once reported, if any cannot be.
bool prepare(batch &run, settings &options, bool show_progress) {
  run.target = options.target;
  std::error_code error;
  if (!std::filesystem::is_directory(options.target, error)) {
    report(run, options.target, error ? error.message().c_str() : describe_error(ENOTDIR));
    return false;
  }
  name_source &names = run.names;
  if (options.files0_from != nullptr) {
    names.list_name = options.files0_from;
    names.list = std::strcmp(options.files0_from, "-") == 0 ? stdin
                                                           : std::fopen(options.files0_from, "rb");
    if (names.list == nullptr) {
      report(run, options.files0_from, describe_error(errno));
      return false;
    }
    run.total = show_progress ? count_listed(names.list) : -1;
  } else {
    names.operands = options.files.data();
    names.operand_count = options.files.size();
    run.total = static_cast<long long>(names.operand_count);
  }
  std::random_device entropy;
  for (std::uint64_t &part : names.key) {
    part = (std::uint64_t{entropy()} << 32) ^ entropy();
  }
  // calloc, not a container: the pages of the table are touched only as names
  // come, so a small run does not pay for a large table.
  names.seen = static_cast<std::uint64_t *>(std::calloc(name_slots, sizeof *names.seen));
  if (names.seen == nullptr) {
    report(run, options.target, describe_error(ENOMEM));
    return false;
  }
  return true;
}

// Runs the workers to the end of the names, drawing the progress line
// meanwhile where it is wanted. Returns the interrupt that ended the run early,
// or 0. As many workers run as threads could be started, one at least.
int run_workers(batch &run, std::vector<worker> &workers, bool show_progress) {
  std::vector<std::thread> threads;
  threads.reserve(workers.size());
  {
    const std::lock_guard<std::mutex> hold(run.report_lock);
    for (worker &me : workers) {
      try {
        threads.emplace_back(work, std::ref(run), std::ref(me));
      } catch (const std::system_error &) {
        break; // a limit on threads or memory: those started will do
      }
      ++run.running;
    }
  }
  if (threads.empty()) {
    run.running = 1;
    work(run, workers.front());
  }
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(run.report_lock);
  while (run.running > 0 && interrupt_caught() == 0) {
    run.all_done.wait_for(hold, progress_every);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (show_progress && run.running > 0 && elapsed >= progress_after) {
      draw_progress(run, std::chrono::duration<double>(elapsed).count());
    }
  }
  clear_progress(run);
  hold.unlock();
  if (const int interrupt = interrupt_caught()) {
    // Workers still waiting for a name or for an input (a pipe, a FIFO) have
    // nothing to finish; those writing finish, or remove what they began.
    stop_writing();
    for (std::thread &thread : threads) {
      thread.detach();
    }
    return interrupt;
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  prepare_process();
  settings options;
  if (const int status = parse(argc, argv, options)) {
    return status;
  }
  if (options.help || options.version) {
    if (options.help) {
      std::fputs(help_text, stdout);
    } else {
      std::printf("%s %s\n", program_name, VEMDO_VERSION);
    }
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      report_line(program_name, "standard output", describe_error(errno != 0 ? errno : EIO));
      return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
  }
  if (const int status = check_usage(options)) {
    return status;
  }
  static batch run;
  const bool show_progress = !options.quiet && is_terminal(stderr);
  if (!prepare(run, options, show_progress)) {
    return EXIT_FAILURE;
  }
  int jobs = options.jobs > 0 ? options.jobs : usable_processors();
  if (run.total >= 0) {
    jobs = static_cast<int>(std::max(1LL, std::min<long long>(jobs, run.total)));
  }
  std::vector<worker> workers;
  try {
    workers.resize(static_cast<std::size_t>(jobs));
  } catch (const std::bad_alloc &) {
    report(run, "--jobs", describe_error(ENOMEM));
    return EXIT_FAILURE;
  }
  catch_interrupts();
  if (const int interrupt = run_workers(run, workers, show_progress)) {
    end_as_interrupted(interrupt);
  }
  return run.failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
