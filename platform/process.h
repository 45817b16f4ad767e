// The process and its system: what the programs need of POSIX or Windows
// beyond files, given by process_posix.cpp and process_windows.cpp, so that
// the code around it does not know which system it runs on.
//
// - Set-up: prepare_process, first thing in main.
// - Words for an error value: describe_error.
// - Temporary files: a write that makes one brackets it with
//   begin_temporary_file and end_temporary_file, so that an interrupt meanwhile
//   has it removed rather than left behind; stop_writing ends all writes.
// - Interrupts for a program that finishes its work first: catch_interrupts.
// - Processors, terminals and the error stream.
#pragma once

#include <cstddef>
#include <cstdio>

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

// The system's words for an error value: an errno value, or on Windows also a
// system error code as error_from_system gives it.
const char *describe_error(int error);

// --- Temporary files ---------------------------------------------------------

// Before making a temporary file. 0, or why none may be made now: writes are
// being stopped, or an interrupt has come. Either way, end_temporary_file must
// follow.
[[nodiscard]] int begin_temporary_file();

// True when an interrupt came since begin_temporary_file that is to end the
// process: the temporary file is then removed instead of put in place.
[[nodiscard]] bool temporary_file_interrupted();

// Once the temporary file is renamed or removed. An interrupt held meanwhile
// takes effect here.
void end_temporary_file();

// Around a write that goes straight to what its name leads to (a FIFO, a
// device), with no temporary file: counted as one, so that stop_writing waits
// for it too, but not held against interrupts: a wait for a reader that never
// comes can still be cut short. 0, or why none may start now.
[[nodiscard]] int begin_direct_write();
void end_direct_write();

// For a thread that keeps every interrupt held for its whole life, as
// vemdo-batch's workers do: its temporary files then need no holding of their
// own, which saves two calls of the system a file. Call at the thread's start.
void hold_interrupts_in_thread();

// For a process that writes from several threads and must end soon: from now
// on, begin_temporary_file and begin_direct_write refuse, and this returns
// once no temporary file of the process is left and no direct write goes on.
void stop_writing();

// --- Interrupts --------------------------------------------------------------

// From here on, an interrupt (on POSIX, SIGINT, SIGTERM, SIGHUP or any other
// signal that would end the process from outside; on Windows, Ctrl-C or
// Ctrl-Break) no longer ends the process: interrupt_caught() tells it came.
// One the process ignored at its start stays ignored. A second interrupt ends
// the process at once. The calling thread takes them, and a wait of its for
// the system (a read from a pipe, say) ends early with EINTR; other threads
// call hold_interrupts_in_thread first thing, and never see them.
void catch_interrupts();

// 0 until an interrupt has come; then which one.
int interrupt_caught();

// Ends the process as the interrupt would have ended it.
[[noreturn]] void end_as_interrupted(int interrupt);

// --- Processors and terminals ------------------------------------------------

// The processors this process may run on; at least 1.
int usable_processors();

bool is_terminal(std::FILE *stream);

// The columns of the terminal `stream` shows on; 0 when unknown.
int terminal_width(std::FILE *stream);

// Writes text, UTF-8, to standard error as it is (a Windows console shows
// it in its own characters).
void write_standard_error(const char *text, std::size_t length);
