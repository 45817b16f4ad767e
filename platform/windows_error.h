// Windows only: system error codes as the error values the programs pass
// around, beside errno values.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Codes with an errno value of the same meaning map to it; the others keep the
// system's code, above every errno value, and describe_error gives the
// system's own words for them.
int error_from(DWORD error);
