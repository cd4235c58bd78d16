#pragma once
// --save-controls FILE and --load-controls FILE: every feature's value kept in a file and set
// again later, on this camera or another. The file is JSON of one fixed shape (README, "Saved
// controls"), written and read here with no JSON library:
//
//   {
//     "schema": "ocularo-controls/1",
//     "device": "CAM1:",
//     "camera": "simulated camera (default profile)",
//     "controls": [
//       {"id": 18, "name": "Brightness", "value": 0},
//       {"id": 27, "name": "Gain", "value": 12}
//     ]
//   }
//
// The reader is strict: any JSON layout and key order, but only these keys, each once, "schema"
// and "controls" required, every control with all three keys, its name the feature table's name
// for its id, values whole numbers in range. A file it refuses sets nothing.

#include "check/options.h"
#include "platform/types.h"

#define CONTROLS_SCHEMA "ocularo-controls/1"
#define CONTROLS_MAX 256u
#define CONTROLS_PROBLEM_CHARS 160u

struct SavedControl {
  DWORD dwFeature;
  LONG lValue;
};

// Writes the controls (count of them) to path, replacing any file of that name. FALSE after one
// line on standard error when it cannot be written.
BOOL WriteControlsFile(const char* path, const char* device, const char* camera, const SavedControl* controls,
                       DWORD count);

// Reads the text of a controls file (length bytes). TRUE with the controls in the file's order;
// FALSE with *problem saying where and what ("line 4: \"value\": expected a whole number").
BOOL ParseControlsText(const char* text, DWORD length, SavedControl* controls, DWORD room, DWORD* count,
                       char* problem, DWORD chars);

// --save-controls and --load-controls, instead of the checks (with --list, --get and --set: the
// load first, those next, the save last). camera says what the device is ("" when not known),
// for the saved file. Each returns the exit code: 0 when every control was read (and, loading,
// every set read back what was asked), 1 when not, 2 for a file that cannot be read or written,
// or a file the reader refuses.
int SaveControls(const CheckOptions* options, const char* camera);
int LoadControls(const CheckOptions* options);
