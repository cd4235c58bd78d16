#pragma once
// Words for what the checks report: feature names and error numbers.

#include "platform/types.h"

// A feature's name as the program shows it, in 8 bits ("id 40" past the table).
void FeatureText(DWORD id, char* text, DWORD chars);
// "error 258 (time-out)": an error number with the name of the common ones.
void ErrorText(LONG error, char* text, DWORD chars);
