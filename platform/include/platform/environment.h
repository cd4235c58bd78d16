#pragma once
// The platform's environment: settings in environment variables, read once per process like an
// OS image's driver registry (OCULARO_CAMERA, read by the process entry; OCULARO_DECODERS and
// OCULARO_TRACE, read by the platform). The kernel library words a refusal and knows the trace's
// forms; the imaging library knows the decoders' forms and checks both settings. A value the platform does
// not know is refused before anything starts: one line on standard error, exit code 2.

#include <string>

namespace platform {

// The exit code of a process that refused its command line or a setting, or found no display.
inline constexpr int kRefusedExitCode = 2;

// The one line that refuses a setting's value: "NAME=VALUE: PROBLEM; expected FORMS", with any
// control character in it shown as \xNN.
std::string RefusedSettingLine(const char* name, const char* value, const std::string& problem,
                               const char* forms);

// The forms OCULARO_DECODERS and OCULARO_TRACE take, in the words their refusals use.
const char* DecoderSettingForms();
const char* TraceSettingForms();

// True when OCULARO_DECODERS and OCULARO_TRACE hold values the platform knows (or are unset);
// else false with the first refusal's one line in *error. The process entry checks them before
// it starts the window system; a process without one (ocularo-check) checks them itself.
bool CheckPlatformSettings(std::string* error);

}  // namespace platform
