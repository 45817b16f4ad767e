// Inside the platform layer: the count of temporary files that each system's
// begin_temporary_file and end_temporary_file keep (platform/writes.cpp).
#pragma once

// One more temporary file. 0, or ECANCELED when writes are being stopped; the
// file is counted either way.
int count_temporary_file();
// One fewer; how many are left.
int uncount_temporary_file();
int temporary_files_open();
