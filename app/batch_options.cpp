// vemdo-batch's options. getopt_long keeps its place in globals: a parse
// starts it afresh, and reports nothing itself (opterr = 0), so that the one
// line that says what is wrong is ours.
#include "app/batch_options.h"

#include "app/report.h"

#include <getopt.h>

#include <cstring>

namespace {

// Long options without a letter of their own.
enum : int {
  files0_from_option = 256,
  parents_option,
  sync_option,
  help_option,
  version_option,
  format_option,
};

// A leading ':' has a missing value come back as ':', apart from an unknown option.
constexpr const char *short_options = ":t:j:qu";
const option long_options[] = {
    {"target-directory", required_argument, nullptr, 't'},
    {"files0-from", required_argument, nullptr, files0_from_option},
    {"jobs", required_argument, nullptr, 'j'},
    {"parents", no_argument, nullptr, parents_option},
    {"quiet", no_argument, nullptr, 'q'},
    {"format", required_argument, nullptr, format_option},
    {"update", no_argument, nullptr, 'u'},
    {"sync", no_argument, nullptr, sync_option},
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

// Plain decimal digits only, as a count is written: no sign, no blanks.
bool parse_jobs(const char *text, int &jobs) {
  long long value = 0;
  for (const char *digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') {
      return false;
    }
    value = value * 10 + (*digit - '0');
    if (value > max_jobs) {
      return false;
    }
  }
  if (text[0] == '\0' || value < 1) {
    return false;
  }
  jobs = static_cast<int>(value);
  return true;
}

bool parse_format(const char *text, picture_format &format) {
  if (text == nullptr) {
    return false;
  }
  if (std::strcmp(text, "raw") == 0) {
    format = picture_format::raw;
    return true;
  }
  if (std::strcmp(text, "pgm") == 0) {
    format = picture_format::pgm;
    return true;
  }
  return false;
}

// The option as the user wrote it, for a message: the word getopt_long just
// took, without a value attached to it.
std::string as_written(char **argv, int taken) {
  std::string word = argv[taken];
  if (word.rfind("--", 0) == 0) {
    word = word.substr(0, word.find('='));
  }
  return shown_name(word.c_str());
}

// What getopt_long's '?' or ':' means, for the word `taken`.
std::string getopt_problem(int option, char **argv, int taken) {
  const bool long_option = std::strncmp(argv[taken], "--", 2) == 0;
  // A value given to a long option that takes none: glibc answers '?' with
  // the option in optopt, MinGW-w64 ':' as for a missing value; but a missing
  // value never comes with an '='.
  if (long_option && std::strchr(argv[taken], '=') != nullptr && (option == ':' || optopt != 0)) {
    return "this option takes no value: " + shown_name(argv[taken]);
  }
  if (option == ':') {
    return "a value is missing after " +
           (long_option ? as_written(argv, taken)
                        : shown_name((std::string("-") + static_cast<char>(optopt)).c_str()));
  }
  // An unknown option.
  if (optopt != 0) {
    return "unknown option " + shown_name((std::string("-") + static_cast<char>(optopt)).c_str());
  }
  return "unknown option " + as_written(argv, taken);
}

// What a command line that parsed lacks or has too much of; empty when none.
std::string missing_or_too_much(const batch_settings &settings) {
  if (settings.stream && (settings.parents || settings.update)) {
    return std::string(settings.parents ? "--parents" : "--update") +
           " needs -t DIR: a stream's results go to standard output";
  }
  if (settings.target == nullptr && !settings.stream) {
    return "no target directory: -t DIR is missing";
  }
  if (settings.files0_from != nullptr && !settings.files.empty()) {
    return "FILEs cannot come with --files0-from as well: " + shown_name(settings.files[0]);
  }
  if (settings.files0_from == nullptr && settings.files.empty()) {
    return "no FILEs given";
  }
  return "";
}

} // namespace

const char *const batch_usage = "vemdo-batch [OPTION]... -t DIR FILE...";

const char *const batch_help = R"(Usage: vemdo-batch [OPTION]... -t DIR FILE...
  or:  vemdo-batch [OPTION]... -t DIR --files0-from=F
  or:  vemdo-batch [OPTION]... -
Filter each FILE, a raw 256x256 8-bit grayscale picture as vemdo(1) reads it
or a PGM picture of any size and depth, and write the result into the
directory DIR under the FILE's base name. With - alone and no -t, filter a
stream of pictures from standard input onto standard output, in order.

  -t, --target-directory=DIR  write the results into DIR, which must exist
      --parents               write each result to DIR/FILE, making the
                              directories under DIR that are missing
      --files0-from=F         take the FILEs from F, each ended by a NUL byte;
                              with F -, from standard input
  -j, --jobs=N                filter N pictures at a time (default: one for
                              each processor this process may use)
      --format=FORMAT         read every FILE, or the stream, as FORMAT: raw
                              or pgm (default: a FILE whose name ends in .pgm,
                              in any case, is PGM, any other raw; a stream PGM)
  -u, --update                skip a FILE whose result exists and is not
                              older than it, as cp -u does
      --sync                  have every result and its name on stable
                              storage before exiting 0, at the cost of a few
                              flushes for each group of pictures
  -q, --quiet                 show no progress line
      --help                  show this help and exit
      --version               show the version and exit

A result replaces an older file of that name whole or not at all. No result of
the run is replaced by the same run: a FILE whose result would lead to one is
refused. Exit status and full documentation: man vemdo-batch.
)";

parse_outcome parse_batch_options(int argc, char **argv, batch_settings &settings,
                                  std::string &problem) {
  settings = batch_settings{};
  problem.clear();
  bool help = false;
  bool version = false;
  opterr = 0;
  optind = 0; // a fresh start, also for a second parse in one process
  for (;;) {
    const int previous = optind;
    const int option = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (option == -1) {
      break;
    }
    // The word just taken: optind has moved past it (and past a value that
    // came as the next word), or stays on it inside a group such as -qj4.
    const int taken = optind > previous && optind - 1 < argc ? optind - 1 : previous;
    switch (option) {
    case 't':
      if (settings.target != nullptr) {
        problem = "more than one target directory: " + shown_name(settings.target) + " and " +
                  shown_name(optarg);
        return parse_outcome::usage_error;
      }
      settings.target = optarg;
      break;
    case files0_from_option:
      if (settings.files0_from != nullptr) {
        problem = "more than one list of FILEs: " + shown_name(settings.files0_from) + " and " +
                  shown_name(optarg);
        return parse_outcome::usage_error;
      }
      settings.files0_from = optarg;
      break;
    case 'j':
      if (!parse_jobs(optarg, settings.jobs)) {
        problem = "-j wants a number of jobs from 1 to " + std::to_string(max_jobs) + ", not " +
                  shown_name(optarg, true);
        return parse_outcome::usage_error;
      }
      break;
    case parents_option:
      settings.parents = true;
      break;
    case 'q':
      settings.quiet = true;
      break;
    case format_option:
      if (!parse_format(optarg, settings.format)) {
        problem = "--format wants raw or pgm, not " + shown_name(optarg, true);
        return parse_outcome::usage_error;
      }
      break;
    case 'u':
      settings.update = true;
      break;
    case sync_option:
      settings.sync = true;
      break;
    case help_option:
      help = true;
      break;
    case version_option:
      version = true;
      break;
    default:
      problem = getopt_problem(option, argv, taken);
      return parse_outcome::usage_error;
    }
  }
  for (int k = optind; k < argc; ++k) {
    settings.files.push_back(argv[k]);
  }
  settings.stream = settings.target == nullptr && settings.files0_from == nullptr &&
                    settings.files.size() == 1 && std::strcmp(settings.files[0], "-") == 0;
  if (help) {
    return parse_outcome::help;
  }
  if (version) {
    return parse_outcome::version;
  }
  problem = missing_or_too_much(settings);
  return problem.empty() ? parse_outcome::run : parse_outcome::usage_error;
}
