#pragma once
// The UTF-16 C-runtime helpers the program uses.

#include "platform/types.h"

// Formats into buffer (which the caller sizes; at most 1024 characters are written,
// terminator included). Supports %d %i %u %x %X %c %s (a UTF-16 string) %S (an 8-bit
// string) %%, with flags '-', '0', a width and 'l'/'h' size prefixes. Returns the number
// of characters written, without the terminator.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
// Decimal conversion: leading white space, an optional sign, digits; stops at the first
// non-digit; 0 when there are no digits. Overflow wraps in 32 bits.
LONG _wtol(LPCWSTR text);
// Compares at most count characters, ignoring ASCII case. <0, 0, >0.
int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count);
// Length in characters, without the terminator.
int lstrlenW(LPCWSTR text);
// Copies with the terminator; returns dest.
LPWSTR lstrcpyW(LPWSTR dest, LPCWSTR src);
// Copies at most count - 1 characters and always terminates (count > 0); returns dest.
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int count);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Non-zero when the descriptor (0 standard input, 1 standard output, 2 standard error) is a
// terminal.
int _isatty(int fd);
