// ocularo-check's run: the command line, the areas in order, the totals and the exit code.
//
// The checks run on a thread of their own while the run's thread watches them. The streams'
// requests are watched one by one (check/session.h); everything else (the open, the formats,
// the features, the stills, the robustness requests, closing the camera) is watched as a whole:
// when nothing is reported and no request returns for SILENCE_MS, the checks are held up in a
// request that does not return. The run then says so in the area it had got to, reports the
// areas after it skipped, closes the report and ends without waiting for the checks' thread.

#include <cstdio>
#include <cstring>
#include <new>

#include "check/check.h"
#include "check/controls_file.h"
#include "check/frame_log.h"
#include "check/html_report.h"
#include "check/junit.h"
#include "check/record.h"
#include "check/session.h"
#include "pipeline/imaging_factory.h"
#include "platform/crt.h"
#include "platform/kernel.h"

// Longer than any one watched request may take (WatchLimit), and than any check takes between
// two signs of life.
#define SILENCE_MS 20000u
#define SILENCE_POLL_MS 100u

// What the checks' thread works with. It lives on the heap: a thread held up in a request may
// still reach it after the run has ended.
struct RunState {
  CheckOptions options;
  Report report;
  CheckRun run;
};

static void SkipAreas(Report* report, DWORD from, const char* reason) {
  for (DWORD area = from; area < AREA_COUNT; ++area) {
    ReportCheck(report, area, AreaKey(area), CHECK_WARN, "skipped: %s", reason);
  }
}

// The areas in order. Once the camera is lost, nothing more is sent to it: the areas after are
// skipped and the camera is left open (closing it would wait for the request that never returned).
static void RunAreas(CheckRun* run) {
  CheckFormats(run);
  if (run->pCamera == nullptr) return;
  CheckStreaming(run);
  if (CameraLost()) {
    char reason[CHECK_REASON_CHARS];
    snprintf(reason, sizeof reason, "%s did not return", LostRequestName());
    SkipAreas(run->pReport, AREA_FEATURES, reason);
    return;
  }
  CheckFeatures(run);
  CheckStills(run);
  CheckRobustness(run);
  if (!CameraLost()) CloseCamera(run->pCamera);
}

static DWORD WINAPI ChecksThread(LPVOID param) {
  RunAreas(static_cast<CheckRun*>(param));
  return 0;
}

// Waits for the checks' thread. FALSE when it is held up: nothing reported and no request
// returned for SILENCE_MS.
static BOOL WatchChecks(const Report* report, HANDLE thread) {
  DWORD seen = ReportActivity(report) + AnsweredRequests();
  double since = NowMs();
  while (WaitForSingleObject(thread, SILENCE_POLL_MS) == WAIT_TIMEOUT) {
    const DWORD now = ReportActivity(report) + AnsweredRequests();
    if (now != seen) {
      seen = now;
      since = NowMs();
    } else if (NowMs() - since >= SILENCE_MS) {
      return FALSE;
    }
  }
  return TRUE;
}

// The checks were held up: a failure in the area they had got to, the areas after it skipped,
// and the report closed to them.
static void ReportHeldUp(Report* report) {
  char last[CHECK_NAME_CHARS];
  BOOL progress = FALSE;
  DWORD area = LastReported(report, last, sizeof last, &progress);
  if (area == AREA_COUNT) area = AREA_FORMATS;
  char where[CHECK_NAME_CHARS + 16] = "";
  if (last[0] != 0) snprintf(where, sizeof where, " %s \"%s\"", progress ? "at" : "after", last);
  ReportCheck(report, area, "watchdog", CHECK_FAIL,
              "nothing reported and no request returned for %u s%s: a request to the camera did not return",
              SILENCE_MS / 1000, where);
  SkipAreas(report, area + 1, "a request to the camera did not return");
  CloseReport(report);
}

// Runs the areas on the checks' thread (on this one when no thread can be had). FALSE when they
// were held up.
static BOOL RunWatched(RunState* state) {
  HANDLE thread = CreateThread(nullptr, 0, ChecksThread, &state->run, 0, nullptr);
  if (thread == nullptr) {
    RunAreas(&state->run);
    return TRUE;
  }
  const BOOL finished = WatchChecks(&state->report, thread);
  CloseHandle(thread);
  if (!finished) ReportHeldUp(&state->report);
  return finished;
}

static void PrintHeader(const CheckOptions* options, const char* camera) {
  printf("ocularo-check %s on %s, %lu frames a stream\n", OCULARO_VERSION, options->szDeviceText,
         static_cast<unsigned long>(options->nFrames));
  if (camera[0] != 0) printf("%s %s\n", options->szDeviceText, camera);
  printf("\n");
}

// What the checks came to: no camera when it could not be opened (the checks then end at once,
// so only a run that finished can tell), else whether a check failed.
static int ChecksExitCode(const RunState* state, BOOL finished) {
  if (finished && state->run.pCamera == nullptr) return CHECK_EXIT_NO_CAMERA;
  return ReportFailed(&state->report) ? CHECK_EXIT_FAILED : CHECK_EXIT_PASSED;
}

static int RunChecks(const CheckOptions* options, CheckEntry* entry) {
  void* block = LocalAlloc(LPTR, sizeof(RunState));
  RunState* state = block != nullptr ? new (block) RunState() : nullptr;
  if (state == nullptr || !InitReport(&state->report, options->fStats, _isatty(1) != 0)) {
    fprintf(stderr, "ocularo-check: no memory for the report\n");
    if (state != nullptr) LocalFree(state);
    return CHECK_EXIT_FAILED;
  }
  state->options = *options;
  CheckRun* run = &state->run;
  run->pOptions = &state->options;
  run->pReport = &state->report;
  if ((options->pszFrameLog != nullptr && !StartFrameLog(options->pszFrameLog)) ||
      (options->pszRecord != nullptr && !OpenRecording(run, options->pszRecord))) {
    FreeReport(&state->report);
    LocalFree(state);
    return CHECK_EXIT_USAGE;
  }
  if (options->pszHtml != nullptr && !OpenSeriesLog(run))
    fprintf(stderr, "ocularo-check: no memory for the plots\n");
  PrintHeader(options, entry->szCamera);
  ResetRequestWatch();
  const BOOL finished = RunWatched(state);
  entry->fRequestLost = !finished || CameraLost();
  if (finished) {  // otherwise the checks' thread still holds these
    ReleaseImaging();
    CloseRecording(run);
  }
  PrintTotals(&state->report);
  int exit_code = ChecksExitCode(state, finished);
  if (options->pszJson != nullptr && !WriteJsonReport(&state->report, options->szDeviceText, entry->szCamera,
                                                      options->nFrames, options->pszJson)) {
    exit_code = CHECK_EXIT_USAGE;
  }
  if (options->pszJunit != nullptr &&
      !WriteJunitReport(&state->report, options->szDeviceText, entry->szCamera, options->pszJunit)) {
    exit_code = CHECK_EXIT_USAGE;
  }
  if (run->fRecordFailed) exit_code = CHECK_EXIT_USAGE;
  if (run->pSeriesLog != nullptr && !WriteHtmlReport(&state->report, run->pSeriesLog, options->szDeviceText,
                                                     entry->szCamera, options->nFrames, options->pszHtml)) {
    exit_code = CHECK_EXIT_USAGE;
  }
  if (options->pszFrameLog != nullptr && FrameLogFailed()) exit_code = CHECK_EXIT_USAGE;
  if (finished) {
    FreeSeriesLog(run);
    FreeReport(&state->report);
    LocalFree(state);
  }
  return exit_code;
}

// Of two exit codes, the one a run that could end with either ends with (check/options.h).
static int FirstExitCode(int a, int b) {
  static const int kOrder[] = {CHECK_EXIT_USAGE, CHECK_EXIT_NO_CAMERA, CHECK_EXIT_FAILED};
  for (int code : kOrder) {
    if (a == code || b == code) return code;
  }
  return a != CHECK_EXIT_PASSED ? a : b;
}

// --load-controls, then --list, --get and --set, then --save-controls, as many as were given.
static int RunControlsFiles(const CheckOptions* options, const char* camera) {
  int exit_code = CHECK_EXIT_PASSED;
  if (options->pszLoadControls != nullptr) exit_code = LoadControls(options);
  if (exit_code != CHECK_EXIT_USAGE && (options->fList || options->nFeatureCommands > 0))
    exit_code = FirstExitCode(exit_code, RunFeatureCommands(options));
  if (exit_code != CHECK_EXIT_USAGE && options->pszSaveControls != nullptr)
    exit_code = FirstExitCode(exit_code, SaveControls(options, camera));
  return exit_code;
}

int CheckMain(int argc, char** argv, CheckEntry* entry) {
  CheckOptions options;
  int rc = ParseCheckOptions(argc, argv, &options);
  if (rc != CHECK_EXIT_PASSED) return rc;
  if (options.fHelp) {
    PrintCheckHelp();
    return CHECK_EXIT_PASSED;
  }
  if (options.fVersion) {
    printf("ocularo-check %s\n", OCULARO_VERSION);
    return CHECK_EXIT_PASSED;
  }
  snprintf(entry->szDevice, sizeof entry->szDevice, "%s", options.szDeviceText);
  entry->szCamera[0] = 0;
  entry->fRequestLost = FALSE;
  rc = entry->pfnStart(entry);
  if (rc != 0) return rc;
  if (!SetCheckDevice(&options, entry->szDevice)) return CHECK_EXIT_USAGE;
  if (options.pszLoadControls != nullptr || options.pszSaveControls != nullptr) {
    return RunControlsFiles(&options, entry->szCamera);
  }
  if (options.fList || options.nFeatureCommands > 0) return RunFeatureCommands(&options);
  return RunChecks(&options, entry);
}
