// The process and its system: set-up first thing in main, the processors it
// may run on, and the system's words for an error value. Given by
// process_posix.cpp and process_windows.cpp. Interrupts and the writes they
// must not cut short are in platform/interrupts.h; terminals and the error
// stream in platform/terminal.h.
#pragma once

// Call once, first. A write to a pipe whose reader has gone, or past a file
// size limit, then comes back as an error from the write instead of ending the
// process; standard input, output and error are open, so that no file the
// program opens can take their place (and a message land in a picture); and
// standard input passes bytes as they are.
void prepare_process();

// Whether standard output was closed when the process started: what is
// written there now goes nowhere, so text meant for it is not to be counted
// as shown.
bool standard_output_was_closed();
// Whether standard input was closed when the process started: it reads as
// empty now, which is no stream that ended.
bool standard_input_was_closed();

// The system's words for an error value: an errno value, or on Windows also a
// system error code as error_from gives it.
const char *describe_error(int error);

// The processors this process may run on; at least 1.
int usable_processors();
