// Interrupts, and the writes they must not cut short: a write that makes a
// temporary file brackets it with begin_temporary_file and end_temporary_file,
// so that an interrupt meanwhile has it removed rather than left behind; a
// write straight to a device is counted too, and stop_writing waits for both.
// Given by interrupts_posix.cpp or interrupts_windows.cpp, and writes.cpp.
#pragma once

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
