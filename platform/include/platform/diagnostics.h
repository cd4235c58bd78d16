#pragma once
// Diagnostic lines: what the platform and the drivers say on standard error is one line each,
// whatever text from outside (a setting, a file) it quotes.

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

// The name of one of the platform's error numbers, as types.h spells it: "ERROR_ACCESS_DENIED"
// for 5, "WAIT_TIMEOUT" for 258; nullptr for a number it has no name for. The one table of
// names: the request trace and ocularo-check both word errors with it.
const char* ErrorName(DWORD error);

// The text with everything that could break the line or steer a terminal escaped: control
// characters (line breaks included, and those of the 0x80-0x9F range) and bytes that are not
// UTF-8 as \xNN, a backslash as \\. Printable UTF-8 passes unchanged.
std::string Printable(std::string_view text);

}  // namespace platform
