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
  FILE* pRecord;  // --record: the first stream's frames go here, then it is closed
  const char* pszRecordPath;
  DWORD nRecorded;  // frames written
  BOOL fRecordFailed;
};

// The whole run: options, checks, report. Returns the exit code. Once the options are read
// (and --help or --version has not ended it), start is called: the process's main() installs
// the camera and registers the imaging library there, and a non-zero result is the exit code.
int CheckMain(int argc, char** argv, int (*start)());

// Each area adds its checks to the report. CheckFormats opens the camera (pCamera stays nullptr
// when it cannot be opened) and reads the frame sizes.
void CheckFormats(CheckRun* run);
void CheckStreaming(CheckRun* run);
void CheckFeatures(CheckRun* run);
void CheckStills(CheckRun* run);
void CheckRobustness(CheckRun* run);

// --list, --get and --set instead of the checks. Returns the exit code.
int RunFeatureCommands(const CheckOptions* options);
