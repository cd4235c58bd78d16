// ocularo-check's run: the command line, the areas in order, the totals and the exit code.

#include <cstdio>
#include <cstring>

#include "check/check.h"
#include "check/record.h"
#include "pipeline/imaging_factory.h"
#include "platform/crt.h"

static int RunChecks(const CheckOptions* options) {
  Report report;
  InitReport(&report, options->fStats, _isatty(1) != 0);
  CheckRun run;
  memset(&run, 0, sizeof run);
  run.pOptions = options;
  run.pReport = &report;
  if (options->pszRecord != nullptr && !OpenRecording(&run, options->pszRecord)) {
    FreeReport(&report);
    return CHECK_EXIT_USAGE;
  }
  printf("ocularo-check %s on %s, %lu frames a stream\n\n", OCULARO_VERSION, options->szDeviceText,
         static_cast<unsigned long>(options->nFrames));
  CheckFormats(&run);
  if (run.pCamera != nullptr) {
    CheckStreaming(&run);
    CheckFeatures(&run);
    CheckStills(&run);
    CheckRobustness(&run);
    CloseCamera(run.pCamera);
  }
  ReleaseImaging();
  CloseRecording(&run);
  PrintTotals(&report);
  int exit_code = ReportFailed(&report) ? CHECK_EXIT_FAILED : CHECK_EXIT_PASSED;
  if (options->pszJson != nullptr &&
      !WriteJsonReport(&report, options->szDeviceText, options->nFrames, options->pszJson)) {
    exit_code = CHECK_EXIT_USAGE;
  }
  if (run.fRecordFailed) exit_code = CHECK_EXIT_USAGE;
  FreeReport(&report);
  return exit_code;
}

int CheckMain(int argc, char** argv, int (*start)()) {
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
  rc = start();
  if (rc != 0) return rc;
  if (options.fList || options.nFeatureCommands > 0) return RunFeatureCommands(&options);
  return RunChecks(&options);
}
