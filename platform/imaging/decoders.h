#pragma once
// The platform's OCULARO_DECODERS setting, checked before anything starts: a comma list of the
// decoders the imaging library knows (imaging.cpp keeps the list and reads the setting).

#include <string>

#include "../internal.h"  // stops program code

namespace platform {

// True when every name in the value (an OCULARO_DECODERS setting; nullptr: unset) is a known
// decoder's (any case; blanks around names and empty items are left out); else false with the
// refusal's one line in *error.
bool CheckDecoderSetting(const char* value, std::string* error);

}  // namespace platform
