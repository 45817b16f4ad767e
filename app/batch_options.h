// vemdo-batch's command line: one table of options, parsed by the C library's
// getopt_long as GNU tools parse theirs (options and FILEs in any order, "--"
// ends the options, long options abbreviated to any unambiguous prefix).
#pragma once

#include <string>
#include <vector>

// The most pictures filtered at a time: far past any machine's processors, so
// a real run never meets it; the default is one a processor.
constexpr int max_jobs = 65536;

// How FILEs are read: by_name takes a name ending in ".pgm", in any case, for
// a PGM file and any other for a raw picture; the bytes never decide.
enum class picture_format { by_name, raw, pgm };

struct batch_settings {
  const char *target = nullptr;      // -t DIR
  const char *files0_from = nullptr; // --files0-from=F
  int jobs = 0;                      // 0: one for each usable processor
  bool parents = false;
  bool quiet = false;
  picture_format format = picture_format::by_name; // --format
  // The only FILE is "-" and no -t is given: pictures from standard input,
  // results to standard output.
  bool stream = false;
  bool update = false; // -u: skip a picture whose result is not older
  bool sync = false;   // --sync: every result durable before exit 0
  std::vector<const char *> files;
};

enum class parse_outcome { run, help, version, usage_error };

// Parses argv into `settings`. On usage_error, `problem` says what is wrong,
// in words that follow "vemdo-batch: ".
parse_outcome parse_batch_options(int argc, char **argv, batch_settings &settings,
                                  std::string &problem);

// The command's form, for a usage error's line, and the text of --help.
extern const char *const batch_usage;
extern const char *const batch_help;
