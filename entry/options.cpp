/*
 * Answers or refuses the process's own options and builds the usage text. HandleProcessOptions
 * walks the arguments, lets IsOption separate options from the program's arguments, and stops at
 * the first option it finds. UsageText takes the setting forms from the constants and functions of
 * the code that handles the settings, and AddSetting and AddNote wrap them to 94 columns.
 */
#include "entry/options.h"

#include <cctype>
#include <cstring>

#include "entry/install.h"
#include "platform/environment.h"

#ifndef OCULARO_VERSION
#error "OCULARO_VERSION is defined by the build, from the project's version"
#endif

namespace {

// "-x..." and "--x...": options. "-1", "-", "--" and the rest belong to the program.
bool IsOption(const char* arg) {
  // After one or two dashes a letter must follow. "-1" has a digit there, "--" the terminating NUL
  // and "---x" a third dash, so none of them is an option.
  if (arg[0] != '-') return false;
  const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
  return std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

// One setting: its name, then its forms, wrapped to the usage text's width.
void AddSetting(std::string* text, const char* name, const std::string& forms) {
  constexpr size_t kIndent = 20, kWidth = 94;
  std::string line = std::string("  ") + name;
  size_t at = 0;
  while (at < forms.size()) {
    // Pads the name to column 20, and on later rows turns the cleared line into 20 spaces. resize
    // also shortens, so a name must stay below 18 characters to keep a gap after its two leading
    // spaces.
    line.resize(kIndent, ' ');
    size_t end = forms.size();
    if (end - at > kWidth - kIndent) {
      // A row holds 94 - 20 = 74 characters. The search starts at the 75th, so a space just there
      // allows a full row. If no space lies within the row, it runs on to the next one, or to the
      // end, rather than splitting a word.
      end = forms.rfind(' ', at + kWidth - kIndent);
      if (end == std::string::npos || end <= at) end = forms.find(' ', at + kWidth - kIndent);
      if (end == std::string::npos) end = forms.size();
    }
    *text += line + forms.substr(at, end - at) + "\n";
    line.clear();
    at = end < forms.size() ? end + 1 : end;
  }
}

// A paragraph under the settings, indented by two and wrapped as they are.
void AddNote(std::string* text, const std::string& note) {
  constexpr size_t kWidth = 94;
  *text += "\n";
  for (size_t at = 0; at < note.size();) {
    size_t end = note.size();
    if (end - at > kWidth - 2) end = note.rfind(' ', at + kWidth - 2);
    *text += "  " + note.substr(at, end - at) + "\n";
    // Skips the space the row broke at; after the last row this passes note.size() and ends the
    // loop.
    at = end + 1;
  }
}

}  // namespace

std::string VersionText() { return std::string("ocularo ") + OCULARO_VERSION; }

std::string UsageText() {
  std::string text =
      "Usage: ocularo [FRAME-SIZE]\n"
      "       ocularo --help | --version\n"
      "\n"
      "Streams the USB video camera behind \"CAM1:\" into a window: frame size and rate, start and\n"
      "stop, motion detection, the camera's features, and stills saved as JPEG files.\n"
      "\n"
      "  FRAME-SIZE        the frame size to start with, counted from 1 as in the Image Size menu\n"
      "                    (default 1, and 1 for a number above 15; one past the camera's last\n"
      "                    size but not above 15 selects no size: the window stays blank)\n"
      "  --help            print this text and exit\n"
      "  --version         print the version and exit\n"
      "\n"
      "Platform settings (environment variables):\n";
  AddSetting(&text, "OCULARO_CAMERA", kCameraSettingForms);
  AddSetting(&text, "OCULARO_DECODERS", platform::DecoderSettingForms());
  AddSetting(&text, "OCULARO_TRACE", platform::TraceSettingForms());
  AddNote(&text, kReplaySettingNote);
  text +=
      "\n"
      "Exit status: 0 when the window is closed; 2 for an unknown option, a setting's unknown\n"
      "value or no display; 16 when the start-up checks fail (no camera, no JPEG decoder, no\n"
      "Motion-JPEG format).\n"
      "\n"
      "More in ocularo(1).\n";
  return text;
}

std::optional<int> HandleProcessOptions(int argc, char** argv, std::FILE* out, std::FILE* err) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Arguments left to the program are passed over, not a stop: "ocularo 3 --help" prints the
    // help, while "ocularo -x --help" is refused for -x.
    if (!IsOption(arg)) continue;
    if (std::strcmp(arg, "--help") == 0) {
      std::fputs(UsageText().c_str(), out);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::fprintf(out, "%s\n", VersionText().c_str());
      return 0;
    }
    std::fprintf(err, "ocularo: unknown option \"%s\" (ocularo --help lists the options)\n", arg);
    return platform::kRefusedExitCode;
  }
  return std::nullopt;
}
