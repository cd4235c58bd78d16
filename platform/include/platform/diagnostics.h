#pragma once
// Diagnostic lines: what the platform and the drivers say on standard error is one line each,
// whatever text from outside (a setting, a file) it quotes.

#include <string>
#include <string_view>

namespace platform {

// The text with everything that could break the line or steer a terminal escaped: control
// characters (line breaks included, and those of the 0x80-0x9F range) and bytes that are not
// UTF-8 as \xNN, a backslash as \\. Printable UTF-8 passes unchanged.
std::string Printable(std::string_view text);

}  // namespace platform
