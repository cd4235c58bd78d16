/*
 * Turns the argument list into a CheckOptions and prints the help text. ParseCheckOptions sets the
 * defaults, then matches each argument against kValued: a match goes with its value to TakeValue,
 * anything else goes to TakeFlag. The Read functions convert the text and answer FALSE for what
 * they refuse, which TakeValue turns into a line from Mistake and the usage exit code. File and
 * feature names are kept as pointers into argv, so argv has to outlive the options; the device
 * name is copied.
 */
#include "check/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Returns the usage exit code so that a caller can report and leave in one return statement.
static int Mistake(const char* what, const char* value) {
  fprintf(stderr, "ocularo-check: %s \"%s\" (see --help)\n", what, value);
  return CHECK_EXIT_USAGE;
}

// A whole decimal number in [lo, hi], and nothing else.
static BOOL ReadNumber(const char* text, long long lo, long long hi, long long* value) {
  // strtoll reads empty text as 0 and leaves end on the terminator, which the test below would
  // accept when 0 is in range.
  if (*text == 0) return FALSE;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure.
  errno = 0;
  long long v = strtoll(text, &end, 10);
  // Trailing text such as "30x" leaves end short of the terminator and is refused; *value is
  // written only after every test has passed.
  if (errno != 0 || *end != 0 || v < lo || v > hi) return FALSE;
  *value = v;
  return TRUE;
}

// A plain number is a frame index, anything else must be WxH. "640x480" fails as a number because
// of the 'x', then splits at it into "640" and "480".
static BOOL ReadSize(const char* text, CheckOptions* options) {
  long long v = 0;
  // Index 0 is refused, as dwSizeIndex 0 already stands for no index given.
  if (ReadNumber(text, 1, 0xFFFF, &v)) {
    options->dwSizeIndex = static_cast<DWORD>(v);
    return TRUE;
  }
  const char* x = strchr(text, 'x');
  // Without an 'x', or with nothing before it, there is no width to read.
  if (x == nullptr || x == text) return FALSE;
  char width[16];
  const size_t n = static_cast<size_t>(x - text);
  // Leaves room for the terminator: up to 15 characters fit, and the largest width accepted,
  // 4294967295, needs 10.
  if (n >= sizeof width) return FALSE;
  memcpy(width, text, n);
  width[n] = 0;
  long long w = 0, h = 0;
  // Both halves are read before either is stored, so a bad height does not leave a width behind. A
  // second 'x', as in "640x480x2", is trailing text in the height and fails here.
  if (!ReadNumber(width, 1, 0xFFFFFFFFll, &w) || !ReadNumber(x + 1, 1, 0xFFFFFFFFll, &h)) return FALSE;
  options->dwSizeWidth = static_cast<DWORD>(w);
  options->dwSizeHeight = static_cast<DWORD>(h);
  return TRUE;
}

// Takes fractions such as 29.97, with the same empty-text and errno precautions as ReadNumber.
static BOOL ReadRate(const char* text, double* rate) {
  if (*text == 0) return FALSE;
  char* end = nullptr;
  errno = 0;
  double v = strtod(text, &end);
  // Written as !(v > 0) rather than v <= 0 so that "nan", which strtod accepts, is refused too;
  // "inf" falls to the upper limit.
  if (errno != 0 || *end != 0 || !(v > 0) || v > 1e7) return FALSE;
  *rate = v;
  return TRUE;
}

// The device name, widened (device names and the node paths taken are ASCII).
BOOL SetCheckDevice(CheckOptions* options, const char* text) {
  const size_t n = strlen(text);
  // At most 255 characters, so that the terminator fits in both arrays.
  if (n == 0 || n >= CHECK_DEVICE_CHARS) return FALSE;
  // Runs to i == n so that the terminator is copied along with the text.
  for (size_t i = 0; i <= n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The characters before this one are already stored, so after this FALSE the earlier device
    // name is no longer whole.
    if (c >= 0x80) return FALSE;
    options->szDevice[i] = static_cast<WCHAR>(c);
    options->szDeviceText[i] = static_cast<char>(c);
  }
  return TRUE;
}

// Fills the next free slot in place and counts it only at the end, so a refused command leaves
// nFeatureCommands as it was. pszFeature points into the argument and, for a set, runs on past the
// name: "zoom=3" is kept whole with cchFeature 4 and lValue 3. Readers must go by the length, not
// by the terminator.
static BOOL ReadControl(const char* text, BOOL set, CheckOptions* options) {
  if (options->nFeatureCommands >= CHECK_MAX_FEATURE_COMMANDS) return FALSE;
  FeatureCommand* control = &options->featureCommands[options->nFeatureCommands];
  control->pszFeature = text;
  control->fSet = set;
  control->lValue = 0;
  control->cchFeature = static_cast<DWORD>(strlen(text));
  if (set) {
    // Splits at the last '=', so a name may itself contain one while the value cannot.
    const char* equals = strrchr(text, '=');
    long long v = 0;
    if (equals == nullptr || !ReadNumber(equals + 1, INT32_MIN, INT32_MAX, &v)) return FALSE;  // a LONG
    control->cchFeature = static_cast<DWORD>(equals - text);
    control->lValue = static_cast<LONG>(v);
  }
  // Catches an empty --get as well as a --set such as "=5".
  if (control->cchFeature == 0) return FALSE;
  ++options->nFeatureCommands;
  return TRUE;
}

// Options that take a value: --name VALUE or --name=VALUE.
static const char* const kValued[] = {
    "--device", "--size", "--rate",          "--frames",        "--json",      "--record", "--get",
    "--set",    "--html", "--save-controls", "--load-controls", "--frame-log", "--junit"};

// Returns 0 or the usage exit code. An option given twice keeps its later value, except --get and
// --set, which add up. A name added to kValued needs its own branch here, or it falls through to
// the end and is read as a --get.
static int TakeValue(const char* name, const char* value, CheckOptions* options) {
  long long v = 0;
  if (strcmp(name, "--device") == 0)
    return SetCheckDevice(options, value) ? 0 : Mistake("bad device name", value);
  if (strcmp(name, "--size") == 0)
    return ReadSize(value, options) ? 0 : Mistake("bad --size (N or WxH)", value);
  if (strcmp(name, "--rate") == 0) return ReadRate(value, &options->dRate) ? 0 : Mistake("bad --rate", value);
  if (strcmp(name, "--frames") == 0) {
    // The message spells out the limit, as the help text does, so both change together with
    // CHECK_MAX_FRAMES.
    if (!ReadNumber(value, 2, CHECK_MAX_FRAMES, &v)) return Mistake("bad --frames (2 to 100000)", value);
    options->nFrames = static_cast<DWORD>(v);
    return 0;
  }
  if (strcmp(name, "--json") == 0) {
    options->pszJson = value;
    return 0;
  }
  if (strcmp(name, "--record") == 0) {
    options->pszRecord = value;
    return 0;
  }
  if (strcmp(name, "--frame-log") == 0) {
    options->pszFrameLog = value;
    return 0;
  }
  if (strcmp(name, "--junit") == 0) {
    options->pszJunit = value;
    return 0;
  }
  if (strcmp(name, "--html") == 0) {
    options->pszHtml = value;
    return 0;
  }
  if (strcmp(name, "--save-controls") == 0) {
    options->pszSaveControls = value;
    return 0;
  }
  if (strcmp(name, "--load-controls") == 0) {
    options->pszLoadControls = value;
    return 0;
  }
  // --get and --set are the two names left by now.
  const BOOL set = strcmp(name, "--set") == 0;
  return ReadControl(value, set, options) ? 0 : Mistake(set ? "bad --set (NAME=VALUE)" : "bad --get", value);
}

// Compares the whole argument, so "--stats=1" and stray words end as unknown options. --help and
// --version only set their flags: parsing goes on, and a mistake later on the line still wins over
// them.
static int TakeFlag(const char* arg, CheckOptions* options) {
  if (strcmp(arg, "--stats") == 0) {
    options->fStats = TRUE;
  } else if (strcmp(arg, "--list") == 0) {
    options->fList = TRUE;
  } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
    options->fHelp = TRUE;
  } else if (strcmp(arg, "--version") == 0) {
    options->fVersion = TRUE;
  } else {
    return Mistake("unknown option", arg);
  }
  return 0;
}

int ParseCheckOptions(int argc, char** argv, CheckOptions* options) {
  // Zero is the default for the rest: no file asked for, every size, the fastest and slowest rate,
  // no feature commands.
  memset(options, 0, sizeof *options);
  SetCheckDevice(options, "CAM1:");
  options->nFrames = CHECK_DEFAULT_FRAMES;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* equals = strchr(arg, '=');
    // The name ends at the first '='. "--set=zoom=3" gives a name of 5 characters and the value
    // "zoom=3", which ReadControl splits again.
    const size_t name_length = equals != nullptr ? static_cast<size_t>(equals - arg) : strlen(arg);
    const char* valued = nullptr;
    for (const char* name : kValued) {
      // The length is compared too, so neither a shortened name nor a longer one that starts alike
      // matches.
      if (strlen(name) == name_length && strncmp(arg, name, name_length) == 0) valued = name;
    }
    // Compared whole, so the short form takes its device as the next argument; "-d=NAME" is an
    // unknown option.
    if (strcmp(arg, "-d") == 0) valued = "--device";
    int rc = 0;
    if (valued == nullptr) {
      rc = TakeFlag(arg, options);
    } else if (equals != nullptr) {
      rc = TakeValue(valued, equals + 1, options);
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like: "--json --stats" names a file "--stats".
      // Advancing i keeps the value from being read as an option.
      rc = TakeValue(valued, argv[++i], options);
    } else {
      rc = Mistake("missing value after", arg);
    }
    // The first mistake ends the parsing, so one line is printed and the options are left half
    // filled.
    if (rc != 0) return rc;
  }
  return CHECK_EXIT_PASSED;
}

// The text is itself printf's format string, so a percent sign added to it must be doubled.
void PrintCheckHelp() {
  printf(
      "Usage: ocularo-check [OPTION]...\n"
      "Exercises the camera driver behind \"CAM1:\" (the platform's OCULARO_CAMERA setting chooses it)\n"
      "with the program's own camera and frame code, and prints one line per check: OK, FAIL (reason),\n"
      "WARN (reason) or not supported, grouped by area, with the totals at the end.\n"
      "\n"
      "  -d, --device NAME    the device to check (default CAM1:, the camera OCULARO_CAMERA chooses); a\n"
      "                       V4L2 node such as /dev/video0 (any path under /dev/) is checked through\n"
      "                       the V4L2 camera, whatever OCULARO_CAMERA says\n"
      "  --size N|WxH         stream only this frame size: its frame index (from 1) or its size\n"
      "  --rate FPS           stream at the interval nearest this rate (default: each size's fastest\n"
      "                       and slowest interval)\n"
      "  --frames N           frames per streaming check (default 30, 2 to 100000)\n"
      "  --stats              print each stream's statistics under its checks\n"
      "  --json FILE          also write the results as JSON (the schema is in ocularo-check(1))\n"
      "  --junit FILE         also write the checks as JUnit XML, as CI systems read test results: one\n"
      "                       test case a check (WARN passes, \"not supported\" is skipped)\n"
      "  --frame-log FILE     write one line for each frame of every stream (JSON lines): the stream,\n"
      "                       its index, the driver's sequence number and capture timestamp, its\n"
      "                       arrival, bytes, flags, and its verdict with the reason\n"
      "  --html FILE          also write the results as one HTML page: the checks, and per stream its\n"
      "                       frame intervals, sizes and latency plotted\n"
      "  --record FILE        write every frame of the first stream, byte for byte as the driver gave\n"
      "                       it, back to back, and each frame's timing into FILE.csv: a recording\n"
      "                       that OCULARO_CAMERA=replay:FILE plays at the pace it was recorded at\n"
      "  --list               print the frame sizes and rates, the features and the still sizes\n"
      "  --get NAME|ID        print a feature's value; NAME as --list spells it or as V4L2 does\n"
      "                       (brightness, zoom, white_balance_temperature), in any case, or the\n"
      "                       start of one that fits no other feature\n"
      "  --set NAME|ID=VALUE  set a feature and read it back; --get and --set may be given several\n"
      "                       times and run in order instead of the checks\n"
      "  --save-controls FILE\n"
      "                       write every feature's value to FILE (JSON) instead of the checks\n"
      "  --load-controls FILE\n"
      "                       set the features to the values FILE holds, in its order, and read each\n"
      "                       back (with --get, --set and --save-controls it runs first)\n"
      "  --help               print this and exit\n"
      "  --version            print the version and exit\n"
      "\n"
      "Examples:\n"
      "  ocularo-check --device /dev/video0            every check of that V4L2 camera\n"
      "  ocularo-check -d /dev/video0 --size 1 --json report.json\n"
      "  OCULARO_CAMERA=sim:flaky.json ocularo-check --stats\n"
      "\n"
      "Exit code: 0 when nothing failed (every set read back what was asked); 1 when a check failed\n"
      "(or a set did not read back, or a request to the camera never returned); 2 for a mistake: on\n"
      "the command line, a platform setting's unknown value (OCULARO_CAMERA, OCULARO_DECODERS,\n"
      "OCULARO_TRACE), a profile or recording OCULARO_CAMERA names that is missing or cannot be read,\n"
      "a feature name that is unknown or fits several (the other --get and --set still run), or a\n"
      "file that cannot be written; 3 when the camera could not be opened at all (none there,\n"
      "OCULARO_CAMERA=none, unplugged, busy, no permission): nothing of it was checked.\n");
}
