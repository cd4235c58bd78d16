#pragma once
// The command line of ocularo-check.

#include "platform/types.h"

#define CHECK_DEFAULT_FRAMES 30u
#define CHECK_MAX_FRAMES 100000u
#define CHECK_MAX_FEATURE_COMMANDS 32u
#define CHECK_DEVICE_CHARS 256u  // room for a long node path such as /dev/v4l/by-id/...

// Exit codes. A run that could end with several ends with the first of USAGE, NO_CAMERA, FAILED.
#define CHECK_EXIT_PASSED 0
#define CHECK_EXIT_FAILED 1  // a check failed (or a set did not read back, or a request never returned)
// A mistake of the user's: an option, a platform setting's unknown value, a profile or recording
// OCULARO_CAMERA names that cannot be read, a feature name that names no one feature, or a file
// that cannot be written.
#define CHECK_EXIT_USAGE 2
#define CHECK_EXIT_NO_CAMERA 3  // the camera could not be opened at all: nothing of it was checked

// One --get or --set, in command-line order.
struct FeatureCommand {
  const char* pszFeature;  // name or id as given (for a set, the text before '=')
  DWORD cchFeature;        // its length
  BOOL fSet;
  LONG lValue;  // the value to set
};

struct CheckOptions {
  WCHAR szDevice[CHECK_DEVICE_CHARS];  // --device; "CAM1:" by default (see CheckEntry)
  char szDeviceText[CHECK_DEVICE_CHARS];
  DWORD nFrames;      // --frames
  DWORD dwSizeIndex;  // --size N: frame index (from 1); 0: every size (or the one given as WxH)
  DWORD dwSizeWidth;  // --size WxH
  DWORD dwSizeHeight;
  double dRate;  // --rate FPS: the interval nearest to it; 0: the fastest and the slowest
  BOOL fStats;   // --stats
  BOOL fList;    // --list
  BOOL fHelp;
  BOOL fVersion;
  const char* pszJson;          // --json FILE
  const char* pszRecord;        // --record FILE
  const char* pszFrameLog;      // --frame-log FILE
  const char* pszJunit;         // --junit FILE
  const char* pszHtml;          // --html FILE
  const char* pszSaveControls;  // --save-controls FILE
  const char* pszLoadControls;  // --load-controls FILE
  FeatureCommand featureCommands[CHECK_MAX_FEATURE_COMMANDS];
  DWORD nFeatureCommands;
};

// Reads the command line. CHECK_EXIT_PASSED, or CHECK_EXIT_USAGE after one line on standard
// error naming the mistake.
int ParseCheckOptions(int argc, char** argv, CheckOptions* options);

// Makes text (ASCII, shorter than CHECK_DEVICE_CHARS) the device the checks open. FALSE for
// any other.
BOOL SetCheckDevice(CheckOptions* options, const char* text);

// --help: every option, on standard output.
void PrintCheckHelp();
