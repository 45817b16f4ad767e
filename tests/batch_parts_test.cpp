// vemdo-batch's parts as units: its options, the names of its results, the
// record of what a run wrote, how a name is shown in a message, and the
// progress line's text.
#include "app/batch_names.h"
#include "app/batch_options.h"
#include "app/progress.h"
#include "app/report.h"
#include "image/result_record.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// --- Options -------------------------------------------------------------------

struct options_case {
  std::string name;
  std::vector<std::string> args; // after the program's name
  parse_outcome outcome;
  std::string problem; // the start of what a usage error says
};

void PrintTo(const options_case &c, std::ostream *os) { *os << c.name; }

class BatchOptions : public ::testing::TestWithParam<options_case> {};

parse_outcome parse(std::vector<std::string> args, batch_settings &settings, std::string &problem) {
  args.insert(args.begin(), "vemdo-batch");
  static std::vector<std::string> kept; // getopt_long may keep pointers into argv
  kept = args;
  std::vector<char *> argv;
  argv.reserve(kept.size() + 1);
  for (std::string &arg : kept) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  return parse_batch_options(static_cast<int>(kept.size()), argv.data(), settings, problem);
}

TEST_P(BatchOptions, ParseAsGnuToolsDo) {
  const options_case &c = GetParam();
  batch_settings settings;
  std::string problem;
  EXPECT_EQ(parse(c.args, settings, problem), c.outcome) << problem;
  EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchOptions,
    ::testing::Values(
        options_case{"Plain", {"-t", "out", "a.256"}, parse_outcome::run, ""},
        options_case{"FilesFirst", {"a.256", "b.256", "-t", "out"}, parse_outcome::run, ""},
        options_case{"Grouped", {"-qj4", "-tout", "a.256"}, parse_outcome::run, ""},
        options_case{
            "Abbreviated", {"--targ=out", "--par", "--qu", "a.256"}, parse_outcome::run, ""},
        options_case{"DashDashEndsOptions", {"-t", "out", "--", "-j"}, parse_outcome::run, ""},
        options_case{"Help", {"--help", "-t", "out"}, parse_outcome::help, ""},
        options_case{"Version", {"--vers"}, parse_outcome::version, ""},
        options_case{"NoTarget", {"a.256"}, parse_outcome::usage_error, "no target directory"},
        options_case{"TwoTargets",
                     {"-t", "a", "-t", "b", "x.256"},
                     parse_outcome::usage_error,
                     "more than one target directory: a and b"},
        options_case{"NoFiles", {"-t", "out"}, parse_outcome::usage_error, "no FILEs given"},
        options_case{"TwoLists",
                     {"--files0-from=a", "--files0-from=b", "-t", "out"},
                     parse_outcome::usage_error,
                     "more than one list of FILEs: a and b"},
        // A word from the command line is shown as any name is: one line, no
        // terminal control.
        options_case{"WordsShown",
                     {"-t", "out", "-t", "x\nfake\x1b[31m", "f"},
                     parse_outcome::usage_error,
                     "more than one target directory: out and 'x'$'\\n''fake'$'\\033''[31m'"},
        options_case{"FilesAndList",
                     {"--files0-from=-", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "FILEs cannot come with --files0-from"},
        options_case{"UnknownShort",
                     {"-x", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "unknown option -x"},
        options_case{"UnknownLong",
                     {"--output=out", "a.256"},
                     parse_outcome::usage_error,
                     "unknown option --output"},
        options_case{"ValueToAFlag",
                     {"--quiet=yes", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "this option takes no value: '--quiet=yes'"},
        options_case{"ValueToALongOnlyFlag",
                     {"--par=yes", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "this option takes no value: '--par=yes'"},
        options_case{"MissingShortValue",
                     {"a.256", "-t"},
                     parse_outcome::usage_error,
                     "a value is missing after -t"},
        options_case{"MissingLongValue",
                     {"a.256", "--target-directory"},
                     parse_outcome::usage_error,
                     "a value is missing after --target-directory"},
        options_case{
            "JobsZero", {"-j", "0", "-t", "out", "a.256"}, parse_outcome::usage_error, "-j wants"},
        options_case{"JobsBlank",
                     {"-j", " 4", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "-j wants"},
        options_case{
            "JobsPlus", {"-j", "+4", "-t", "out", "a.256"}, parse_outcome::usage_error, "-j wants"},
        options_case{"JobsNotANumber",
                     {"--jobs=many", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "-j wants"},
        options_case{"JobsTooMany",
                     {"-j", "65537", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "-j wants a number of jobs from 1 to 65536"},
        options_case{"JobsHuge",
                     {"-j", "99999999999999999999999", "-t", "out", "a.256"},
                     parse_outcome::usage_error,
                     "-j wants"},
        // An empty value is a value: it takes no word after it.
        options_case{"EmptyLongValue", {"--files0-from=", "-t", "out"}, parse_outcome::run, ""}),
    [](const auto &test) { return test.param.name; });

TEST(BatchOptionsValues, AreTakenAsGiven) {
  batch_settings settings;
  std::string problem;
  ASSERT_EQ(parse({"b.256", "--jobs=12", "--parents", "-q", "-t", "out", "--", "-c.256"}, settings,
                  problem),
            parse_outcome::run)
      << problem;
  EXPECT_STREQ(settings.target, "out");
  EXPECT_EQ(settings.jobs, 12);
  EXPECT_TRUE(settings.parents);
  EXPECT_TRUE(settings.quiet);
  ASSERT_EQ(settings.files.size(), 2U);
  EXPECT_STREQ(settings.files[0], "b.256");
  EXPECT_STREQ(settings.files[1], "-c.256");
}

// --- Where a result goes ---------------------------------------------------------

struct path_case {
  std::string input;
  bool parents;
  result_path_check check;
  // fits: the directories and name, joined by '/'; else the part refused
  std::string place;
};

void PrintTo(const path_case &c, std::ostream *os) {
  *os << (c.parents ? "--parents " : "") << c.input;
}

class ResultPath : public ::testing::TestWithParam<path_case> {};

TEST_P(ResultPath, KeepsWhatBelongsUnderTheTarget) {
  const path_case &c = GetParam();
  std::vector<std::string> directories;
  std::string name;
  ASSERT_EQ(result_path(c.input, c.parents, directories, name), c.check);
  std::string place;
  for (const std::string &directory : directories) {
    place += directory + "/";
  }
  if (c.check == result_path_check::fits) {
    EXPECT_EQ(place + name, c.place);
  } else if (c.check == result_path_check::not_a_file) {
    EXPECT_EQ(name, c.place);
  } else if (c.check == result_path_check::not_a_directory) {
    EXPECT_EQ(directories.back(), c.place);
  }
}

constexpr result_path_check fits = result_path_check::fits;
// What Windows refuses and POSIX takes as it is.
constexpr result_path_check windows_file = on_windows ? result_path_check::not_a_file : fits;
constexpr result_path_check windows_directory =
    on_windows ? result_path_check::not_a_directory : fits;

INSTANTIATE_TEST_SUITE_P(
    Table, ResultPath,
    ::testing::Values(
        path_case{"a.256", false, fits, "a.256"}, path_case{"day1/f.256", false, fits, "f.256"},
        path_case{"/abs/day1/f.256", false, fits, "f.256"},
        path_case{"day1/f.256", true, fits, "day1/f.256"},
        path_case{"./day1//./f.256", true, fits, "day1/f.256"},
        path_case{"/abs/day1/f.256", true, fits, "abs/day1/f.256"},
        path_case{"//abs/f.256", true, fits, "abs/f.256"},
        path_case{"../f.256", true, result_path_check::leaves_directory, ""},
        path_case{"a/../../f.256", true, result_path_check::leaves_directory, ""},
        path_case{"a/..", true, result_path_check::leaves_directory, ""},
        // Without --parents, only the base name counts.
        path_case{"../f.256", false, fits, "f.256"},
        path_case{"a..b/..c.256", true, fits, "a..b/..c.256"},
        // Windows: a drive, and the system's own forms, say where a path
        // starts; a ':' further on names a stream, CON and the like a device.
        path_case{"C:f.256", true, fits, on_windows ? "f.256" : "C:f.256"},
        path_case{"C:\\day1\\f.256", true, fits, on_windows ? "day1/f.256" : "C:\\day1\\f.256"},
        path_case{"\\\\?\\C:\\day1\\f.256", true, fits,
                  on_windows ? "day1/f.256" : "\\\\?\\C:\\day1\\f.256"},
        path_case{"\\\\?\\unc\\host\\share\\f.256", true, fits,
                  on_windows ? "host/share/f.256" : "\\\\?\\unc\\host\\share\\f.256"},
        path_case{"\\\\.\\C:/f.256", true, fits, on_windows ? "f.256" : "\\\\.\\C:/f.256"},
        path_case{"day1/f.256:s", false, windows_file, "f.256:s"},
        path_case{"day1/f.256::$DATA", false, windows_file, "f.256::$DATA"},
        path_case{"day:1/f.256", true, windows_directory, on_windows ? "day:1" : "day:1/f.256"},
        path_case{"day:1/f.256", false, fits, "f.256"},
        path_case{"day1/nul.256", false, windows_file, "nul.256"},
        path_case{"day1/Con", false, windows_file, "Con"},
        path_case{"day1/aux .256", false, windows_file, "aux .256"},
        path_case{"day1/com7.256", false, windows_file, "com7.256"},
        path_case{"day1/LPT\xc2\xb2.256", false, windows_file, "LPT\xc2\xb2.256"},
        path_case{"prn/f.256", true, windows_directory, on_windows ? "prn" : "prn/f.256"},
        path_case{"day1/null.256", false, fits, "null.256"},
        path_case{"day1/com10.256", false, fits, "com10.256"},
        path_case{"day1/console.256", false, fits, "console.256"}));

// --- The record of a run's results ---------------------------------------------

TEST(ResultRecord, HoldsWhatWasAddedAndNothingElse) {
  result_record record;
  make_result_record(record);
  std::mt19937_64 generator(5);
  std::vector<file_identity> added;
  // Sequential numbers, as file systems give them, and random ones; two
  // devices; the number 0.
  for (std::uint64_t k = 0; k < 5000; ++k) {
    added.push_back({1, 1000 + k});
    added.push_back({2, generator()});
  }
  added.push_back({1, 0});
  const std::lock_guard<std::mutex> hold(record.lock);
  for (const file_identity &file : added) {
    ASSERT_TRUE(record_add(record, file));
    ASSERT_TRUE(record_add(record, file)); // twice is once
  }
  for (const file_identity &file : added) {
    EXPECT_TRUE(record_holds(record, file)) << file.device << ":" << file.file;
  }
  EXPECT_FALSE(record_holds(record, {2, 1000}));
  EXPECT_FALSE(record_holds(record, {1, 999}));
  EXPECT_FALSE(record_holds(record, {3, 1000}));
  EXPECT_FALSE(record_holds(record, {2, 0}));
  // Memory in proportion: at most half full, so under four slots a file.
  for (const auto &device : record.devices) {
    EXPECT_LE(device.second.slots.size(), 4 * device.second.count + 64);
  }
}

// --- Names in messages ---------------------------------------------------------

struct shown_case {
  std::string name;
  std::string shown;
};

void PrintTo(const shown_case &c, std::ostream *os) { *os << c.shown; }

class ShownName : public ::testing::TestWithParam<shown_case> {};

// The name back from its shown form, as a shell reads it: bare, or quoted
// parts '...' and $'...' (with \n, \t, \ooo) side by side.
std::string read_back(const std::string &shown) {
  if (shown.empty() || (shown[0] != '\'' && shown[0] != '$')) {
    return shown;
  }
  std::string name;
  for (std::size_t k = 0; k < shown.size();) {
    if (shown.compare(k, 2, "\\'") == 0) {
      name += '\'';
      k += 2;
    } else if (shown[k] == '\'') {
      const std::size_t end = shown.find('\'', k + 1);
      name += shown.substr(k + 1, end - k - 1);
      k = end + 1;
    } else {
      EXPECT_EQ(shown.compare(k, 2, "$'"), 0) << shown;
      for (k += 2; shown[k] != '\'';) {
        const char c = shown[k + 1];
        if (c == 'n' || c == 't') {
          name += c == 'n' ? '\n' : '\t';
          k += 2;
        } else {
          name += static_cast<char>(std::stoi(shown.substr(k + 1, 3), nullptr, 8));
          k += 4;
        }
      }
      ++k;
    }
  }
  return name;
}

TEST_P(ShownName, StandsForExactlyOneName) {
  const std::string shown = shown_name(GetParam().name.c_str());
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(read_back(shown), GetParam().name);
  // A value that is no name is quoted even where it would stand bare.
  const std::string quoted = shown_name(GetParam().name.c_str(), true);
  EXPECT_EQ(quoted.front(), '\'');
  EXPECT_EQ(read_back(quoted), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownName,
    ::testing::Values(
        // Shell-safe names stand bare, as coreutils leaves them.
        shown_case{"plain.256", "plain.256"},
        shown_case{"in/d-1/a_b+c,d@e%f].256", "in/d-1/a_b+c,d@e%f].256"},
        shown_case{"a#b~c", "a#b~c"}, shown_case{"{x}", "{x}"},
        // A blank, a ':' or a shell's own character needs quotes: the message's
        // ": " then cannot be taken for part of the name.
        shown_case{"with space.256", "'with space.256'"},
        shown_case{"x: No such file or directory", "'x: No such file or directory'"},
        shown_case{" lead", "' lead'"}, shown_case{"", "''"}, shown_case{"#a", "'#a'"},
        shown_case{"~a", "'~a'"}, shown_case{"{", "'{'"}, shown_case{"a*b", "'a*b'"},
        shown_case{"it's", "'it'\\''s'"}, shown_case{"a\"b", "'a\"b'"},
        shown_case{"$HOME", "'$HOME'"}, shown_case{"new\nline", "'new'$'\\n''line'"},
        shown_case{"tab\there", "'tab'$'\\t''here'"}, shown_case{"\n", "''$'\\n'"},
        // A name that really is backslash-n is not the one with a newline;
        // on Windows a backslash is a separator, in no name's part.
        shown_case{"back\\nslash", on_windows ? "back\\nslash" : "'back\\nslash'"},
        shown_case{"esc\x1b[2J", "'esc'$'\\033''[2J'"}, shown_case{"del\x7f", "'del'$'\\177'"},
        // UTF-8 passes as it is, also where its bytes lie in 0x80 to 0x9F.
        shown_case{"caf\xc3\xa9", "caf\xc3\xa9"},
        shown_case{"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        shown_case{"\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},
        // C1 controls, as UTF-8 or as a lone byte (0x9B: a terminal's CSI).
        shown_case{"csi\xc2\x9b"
                   "2J",
                   "'csi'$'\\302\\233''2J'"},
        shown_case{"csi\x9b", "'csi'$'\\233'"}, shown_case{"nel\xc2\x85", "'nel'$'\\302\\205'"},
        shown_case{"line\xe2\x80\xa8sep", "'line'$'\\342\\200\\250''sep'"},
        // Marks that reorder a line or hide: a right-to-left
        // override, a zero-width space, a byte order mark.
        shown_case{"rlo\xe2\x80\xaegpj.exe", "'rlo'$'\\342\\200\\256''gpj.exe'"},
        shown_case{"k\xe2\x80\x8bz", "'k'$'\\342\\200\\213''z'"},
        shown_case{"\xef\xbb\xbf"
                   "bom",
                   "''$'\\357\\273\\277''bom'"},
        // Other default-ignorable marks: a soft hyphen, a variation
        // selector, a tag character.
        shown_case{"p\xc2\xadq", "'p'$'\\302\\255''q'"},
        shown_case{"p\xef\xb8\x8fq", "'p'$'\\357\\270\\217''q'"},
        shown_case{"p\xf3\xa0\x81\x81q", "'p'$'\\363\\240\\201\\201''q'"},
        // Blanks that pass for a space or for nothing: no-break, figure,
        // narrow no-break and ideographic spaces, the Mongolian vowel
        // separator, the braille blank.
        shown_case{"a\xc2\xa0"
                   "b",
                   "'a'$'\\302\\240''b'"},
        shown_case{"a\xe2\x80\x87"
                   "b",
                   "'a'$'\\342\\200\\207''b'"},
        shown_case{"a\xe2\x80\xaf"
                   "b",
                   "'a'$'\\342\\200\\257''b'"},
        shown_case{"a\xe3\x80\x80"
                   "b",
                   "'a'$'\\343\\200\\200''b'"},
        shown_case{"a\xe1\xa0\x8e"
                   "b",
                   "'a'$'\\341\\240\\216''b'"},
        shown_case{"a\xe2\xa0\x80"
                   "b",
                   "'a'$'\\342\\240\\200''b'"},
        // Bytes that are no UTF-8: cut short, overlong, a surrogate, past U+10FFFF.
        shown_case{"cut\xc3", "'cut'$'\\303'"}, shown_case{"over\xc0\xaf", "'over'$'\\300\\257'"},
        shown_case{"sur\xed\xa0\x80", "'sur'$'\\355\\240\\200'"},
        shown_case{"big\xf4\x90\x80\x80", "'big'$'\\364\\220\\200\\200'"}));

// --- The progress line -----------------------------------------------------------

TEST(ProgressLine, FitsTheTerminalOrShortens) {
  EXPECT_EQ(progress_text(500, 2000, 10, 0), "vemdo-batch: 500/2000 pictures, 50/s, 30 s left");
  EXPECT_EQ(progress_text(500, -1, 10, 0), "vemdo-batch: 500 pictures, 50/s");
  // The last column stays free: a line that filled it would wrap.
  EXPECT_EQ(progress_text(500, 2000, 10, 48), "vemdo-batch: 500/2000 pictures, 50/s, 30 s left");
  EXPECT_EQ(progress_text(500, 2000, 10, 47), "500/2000 pictures, 50/s, 30 s left");
  EXPECT_EQ(progress_text(500, 2000, 10, 30), "500/2000, 30 s left");
  EXPECT_EQ(progress_text(500, 2000, 10, 12), "500/2000");
  EXPECT_EQ(progress_text(500, 2000, 10, 5), "");
  EXPECT_EQ(format_duration(200), "3 min 20 s");
  EXPECT_EQ(format_duration(7500), "2 h 5 min");
}

// A shorter line blanks what the longer one before left; but a terminal
// narrowed since shows no more than its width, and a blank past it would
// wrap: every redraw and the clearing stop short of the last column.
TEST(ProgressLine, NeverPadsPastANarrowedTerminal) {
  progress_line line;
  EXPECT_EQ(progress_redraw(line, std::string(60, 'a'), 80), "\r" + std::string(60, 'a'));
  EXPECT_EQ(progress_redraw(line, std::string(50, 'b'), 80),
            "\r" + std::string(50, 'b') + std::string(10, ' '));
  // Narrowed to 40 columns: the line before shows in 39 at most.
  EXPECT_EQ(progress_redraw(line, std::string(30, 'c'), 40),
            "\r" + std::string(30, 'c') + std::string(9, ' '));
  EXPECT_EQ(progress_redraw(line, std::string(20, 'd'), 80),
            "\r" + std::string(20, 'd') + std::string(19, ' '));
  EXPECT_EQ(progress_clearing(line, 25), "\r" + std::string(24, ' ') + "\r");
  EXPECT_EQ(progress_clearing(line, 25), "");
  // Width not known: the line before is blanked whole.
  EXPECT_EQ(progress_redraw(line, std::string(70, 'e'), 0), "\r" + std::string(70, 'e'));
  EXPECT_EQ(progress_clearing(line, 0), "\r" + std::string(70, ' ') + "\r");
}

} // namespace
