#pragma once
// Diagnostic lines: what the platform and the drivers say on standard error is one line each,
// whatever text from outside (a setting, a file) it quotes.

#include <string>
#include <string_view>

namespace platform {

// The text with every control character (line breaks included) shown as \xNN.
std::string Printable(std::string_view text);

}  // namespace platform
