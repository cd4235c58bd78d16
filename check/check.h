#pragma once
// ocularo-check: a headless exerciser of the camera driver behind "CAM1:". It opens the camera
// with the program's own camera code, streams with the stream worker's requests, decodes with
// the program's decode path and reports, check by check, whether the driver behaves as the
// program relies on. The areas run in order: opening and formats, streaming, features, stills,
// robustness. A check whose subject is missing (no frames to decode, no feature list) is not
// listed; one the camera does not offer at all is "not supported".

#include <cstdio>

#include "camera/camera.h"
#include "check/options.h"
#include "check/report.h"
#include "platform/types.h"

#define CHECK_MAX_FORMATS 15u  // as many frame sizes as the program reads

struct CheckRun {
  const CheckOptions* pOptions;
  Report* pReport;
  CameraDevice* pCamera;
  FrameFormat formats[CHECK_MAX_FORMATS];  // the frame sizes as the program reads them
  DWORD nFormats;
  FILE* pRecord;        // --record: the first stream's frames go here, then it is closed
  FILE* pRecordTiming;  // and their timing, FILE.csv (check/record.h)
  const char* pszRecordPath;
  DWORD nRecorded;  // frames written
  BOOL fRecordFailed;
  struct SeriesLog* pSeriesLog;  // --html: every measured stream's frames, for the page's plots
};

// What the process's main() does for the run, and what the run tells it back.
#define CHECK_CAMERA_CHARS 256u
struct CheckEntry {
  // Called once the options are read (and --help or --version has not ended the run): installs
  // the camera and registers the imaging library. 0, or the exit code the run ends with.
  int (*pfnStart)(CheckEntry* entry);
  // For pfnStart: the device --device names ("CAM1:" by default). pfnStart may put another
  // name here: the device the checks then open ("CAM1:" for a V4L2 node it installed there).
  char szDevice[CHECK_DEVICE_CHARS];
  // From pfnStart: what that device is, in a few words ("V4L2 camera /dev/video0, ...",
  // "simulated camera (default profile)"); empty when it cannot tell.
  char szCamera[CHECK_CAMERA_CHARS];
  // From CheckMain: a driver request never returned. Its thread may stay inside the driver for
  // good, so the process ends without waiting for its threads or tearing its drivers down; the
  // report is out by then.
  BOOL fRequestLost;
};

// The whole run: options, entry->pfnStart, checks, report. Returns the exit code
// (CHECK_EXIT_*, check/options.h).
int CheckMain(int argc, char** argv, CheckEntry* entry);

// Each area adds its checks to the report. CheckFormats opens the camera (pCamera stays nullptr
// when it cannot be opened) and reads the frame sizes.
void CheckFormats(CheckRun* run);
void CheckStreaming(CheckRun* run);
void CheckFeatures(CheckRun* run);
void CheckStills(CheckRun* run);
void CheckRobustness(CheckRun* run);

// --list, --get and --set instead of the checks. A name that names no one feature is refused (on
// standard error, with the features it may mean) and the other requests still run. Returns the
// exit code: usage when a name was refused, no camera when it could not be opened, failed when a
// request failed or a set did not read back.
int RunFeatureCommands(const CheckOptions* options);

// The features the name of a --get or --set may mean. Tried in turn, the first that fits any
// feature decides: a decimal id; a whole name, as the feature table spells it (in any case) or as
// a short name: the table's name in lower case, "(Abs)", "(Rel)" and "(Auto)" as "absolute",
// "relative" and "auto", every other run of non-alphanumerics one '_' ("exposure_time_absolute",
// "focus_auto"), also without "_absolute" ("zoom" is "Zoom (Abs)"), or V4L2's name of the control
// the V4L2 camera maps to it ("white_balance_temperature", "focus_automatic_continuous"); the
// start of any of these. The name given is read as a short name too ("White-Balance Temp").
#define FEATURE_MATCH_CHARS 64u  // longer names fit no feature
struct FeatureMatch {
  DWORD nIds;  // features it may mean: one names it, more are ambiguous, none is unknown
  // For an unknown name, the features whose names start as its longest start that some name
  // starts with (at least FEATURE_NEAR_CHARS long); 0 when there are none.
  DWORD nNear;
  DWORD ids[FEATURE_NAME_COUNT];  // the nIds features, or the nNear, in table order
};
#define FEATURE_NEAR_CHARS 3u
void MatchFeatureName(const char* name, DWORD chars, FeatureMatch* match);
