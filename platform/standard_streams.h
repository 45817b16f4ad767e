// Standard input and output as a stream of pictures: binary on every system,
// and the end a closed pipe gives. Given by standard_streams_posix.cpp and
// standard_streams_windows.cpp.
#pragma once

// Has standard output pass bytes as they are (standard input already does,
// from prepare_process): on Windows, no byte 10 becomes 13 10.
void make_output_binary();

// Ends the process at once, with no message, when the reader of standard
// output has gone: as SIGPIPE ends netpbm's filters and cat on POSIX systems
// (a shell reports 128 + 13 = 141, and `head` expects it), with status 1 on
// Windows, which has no such signal.
[[noreturn]] void end_as_reader_gone();
