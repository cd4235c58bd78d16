// --html: one self-contained page, looked at as a person would: rendered by a real browser
// (Debian's chromium, headless) to a picture, and the picture checked where a fixed data set says
// the plots' lines, marks and the check table's colours must be.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check/html_report.h"
#include "tests/check/check_runner.h"
#include "tests/support/temp_folder.h"

namespace {

// The browser: $CHROMIUM, else chromium on the PATH. "" when there is none.
std::string FindChromium() {
  const char* named = std::getenv("CHROMIUM");
  if (named != nullptr && named[0] != 0) return named;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dirs.substr(at, end - at) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    at = end + 1;
  }
  return "";
}

// Renders the page to a PNG at width x height CSS pixels, one device pixel each. False (with what
// the browser said) when it did not.
bool Screenshot(const std::string& page, const std::string& png, int width, int height, std::string* said) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) {
    *said = "no chromium on the PATH (scripts/install-deps installs it)";
    return false;
  }
  const testsupport::TempFolder profile;
  const std::string log = profile.Path("chromium.log");
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-first-run",
                                   "--hide-scrollbars",
                                   "--force-device-scale-factor=1",
                                   "--user-data-dir=" + profile.Path("profile"),
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                   "--screenshot=" + png,
                                   "file://" + page};
  if (geteuid() == 0)
    args.insert(args.begin() + 1, "--no-sandbox");  // chromium will not start as root without
  unlink(png.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(126);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      *said = "chromium did not finish within 90 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const testsupport::Bytes output = testsupport::ReadBytes(log);
  *said = std::string(output.begin(), output.end());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && testsupport::FileExists(png);
}

// The fixed data set: a stream asked for at 40 ms whose driver stamps every frame 40 ms after the
// one before, but for one frame lost before frame 9 (an 80 ms interval there), with latencies of
// 3 to 5 ms; and a stream whose driver tells nothing but the frames.
constexpr DWORD kFrames = 19;
constexpr DWORD kDropAt = 9;
constexpr double kIntervalMs = 40;

struct DataSet {
  double arrival[2][kFrames];
  double capture[kFrames];
  LONGLONG sequence[kFrames];
  DWORD bytes[2][kFrames];
  StreamSeries series[2];
  CheckResult results[4];
};

void Fill(DataSet* d) {
  memset(d, 0, sizeof *d);
  for (DWORD k = 0; k < kFrames; ++k) {
    d->sequence[k] = k < kDropAt ? k : k + 1;
    d->capture[k] = 5 + kIntervalMs * d->sequence[k];
    d->arrival[0][k] = d->capture[k] + 3 + k % 3;
    d->arrival[1][k] = 2 + 66.7 * k;
    d->bytes[0][k] = 12000 + 100 * k;
    d->bytes[1][k] = 30000;
  }
  d->series[0] = {"320x240 25fps", 400000, kFrames, d->arrival[0], d->bytes[0], d->capture, d->sequence};
  d->series[1] = {"160x120 15fps", 666666, kFrames, d->arrival[1], d->bytes[1], nullptr, nullptr};
  d->results[0] = {AREA_FORMATS, CHECK_OK, "open", ""};
  d->results[1] = {AREA_STREAMING, CHECK_WARN, "320x240 25fps sequence numbers", "1 frame dropped"};
  d->results[2] = {AREA_STREAMING, CHECK_FAIL, "160x120 15fps decode", "3 of 19 frames bad <&>"};
  d->results[3] = {AREA_FEATURES, CHECK_NOT_SUPPORTED, "feature Privacy set", ""};
}

HtmlPage PageOf(const DataSet& d) {
  return {"CAM1:", "simulated camera, profile \"x\".json", kFrames, d.results, 4, nullptr, 0, d.series, 2};
}

std::string ReadText(const std::string& path) {
  const testsupport::Bytes bytes = testsupport::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Nothing is fetched and nothing runs: no script, no link, no address but SVG's namespace name.
TEST(HtmlPage, IsSelfContainedAndSaysWhatTheDriverDoesNotTell) {
  DataSet d;
  Fill(&d);
  const testsupport::TempFolder folder;
  const std::string path = folder.Path("report.html");
  const HtmlPage page = PageOf(d);
  ASSERT_TRUE(WriteHtmlPage(&page, path.c_str()));
  const std::string html = ReadText(path);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* never : {"<script", "src=", "href=", "url(", "@import", "https:"}) {
    EXPECT_EQ(html.find(never), std::string::npos) << never;
  }
  EXPECT_EQ(Count(html, "http:"), Count(html, "xmlns=\"http://www.w3.org/2000/svg\""))
      << "only SVG's namespace";
  EXPECT_EQ(Count(html, "<svg "), 4u + 3u) << "four plots, three without capture timestamps";
  EXPECT_NE(html.find("3 of 19 frames bad &lt;&amp;&gt;"), std::string::npos) << "text is escaped";
  EXPECT_NE(html.find("profile &quot;x&quot;.json"), std::string::npos);
  EXPECT_NE(html.find("<p>1 frame dropped, by the driver&#39;s sequence numbers.</p>"), std::string::npos);
  EXPECT_EQ(Count(html, "The driver gives no capture timestamps: the latency is not known."), 1u);
  EXPECT_EQ(Count(html, "The driver gives no sequence numbers: dropped frames are not known."), 1u);
}

QRgb Rgb(const char* hex) { return QColor(hex).rgb(); }

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= 60;
}

// Whether a pixel near (x, y), within two pixels either way, has the colour.
bool ColourNear(const QImage& image, double x, double y, const char* colour) {
  const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      if (image.valid(cx + dx, cy + dy) && Near(image.pixel(cx + dx, cy + dy), Rgb(colour))) return true;
    }
  }
  return false;
}

int CountColour(const QImage& image, int top, int bottom, const char* colour) {
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == Rgb(colour);
  }
  return n;
}

// Where a plot's area lies in the picture: its frame's top-left corner.
struct Frame {
  int left;
  int top;
};

// The plots' frames, top to bottom: rows with a run of the frame colour as wide as a plot's area,
// a top and a bottom edge each.
std::vector<Frame> FindFrames(const QImage& image) {
  const int width = PLOT_RIGHT - PLOT_LEFT;
  std::vector<Frame> edges;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      run = image.pixel(x, y) == Rgb(PLOT_FRAME_COLOUR) ? run + 1 : 0;
      if (run != width - 2) continue;
      if (edges.empty() || edges.back().top != y - 1)
        edges.push_back({x - run + 1, y});  // an edge's first row
      break;
    }
  }
  std::vector<Frame> frames;
  for (size_t i = 0; i + 1 < edges.size(); i += 2) {
    EXPECT_EQ(edges[i + 1].top - edges[i].top, PLOT_BOTTOM - PLOT_TOP) << "a frame's two edges";
    frames.push_back(edges[i]);
  }
  return frames;
}

// The picture of the data set's page: the interval plot's line is where each interval says (one
// of 80 ms at the lost frame, the rest at 40), the interval asked for is marked past the last
// frame, the lost frame is marked where it was lost, the histogram has its two bars, and the
// check table shows each outcome's colour.
TEST(HtmlPage, TheBrowserShowsThePlotsWhereTheDataSays) {
  DataSet d;
  Fill(&d);
  const std::string dir = checktest::TempPath("shot");
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string path = dir + "/report.html", png = dir + "/report.png";
  const HtmlPage page = PageOf(d);
  ASSERT_TRUE(WriteHtmlPage(&page, path.c_str()));
  std::string said;
  ASSERT_TRUE(Screenshot(path, png, 1000, 2600, &said)) << said;
  const QImage image = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull()) << png;
  const std::vector<Frame> frames = FindFrames(image);
  ASSERT_EQ(frames.size(), 7u) << "four plots of the first stream, three of the second";

  // The interval plot: time up to 1 s across, intervals up to 100 ms up.
  const Frame f = frames[0];
  const double across = PLOT_RIGHT - PLOT_LEFT, up = PLOT_BOTTOM - PLOT_TOP;
  auto px = [&](double ms) { return f.left + ms / 1000 * across; };
  auto py = [&](double interval_ms) { return f.top + up - interval_ms / 100 * up; };
  for (DWORD k = 1; k < kFrames; ++k) {
    const double interval = d.capture[k] - d.capture[k - 1];
    EXPECT_TRUE(ColourNear(image, px(d.capture[k]), py(interval), PLOT_INTERVAL_COLOUR)) << "frame " << k;
  }
  EXPECT_FALSE(ColourNear(image, px(d.capture[4]), py(2 * kIntervalMs), PLOT_INTERVAL_COLOUR))
      << "no 80 ms there";
  EXPECT_TRUE(ColourNear(image, px(900), py(kIntervalMs), PLOT_NOMINAL_COLOUR));
  EXPECT_FALSE(ColourNear(image, px(900), py(2 * kIntervalMs), PLOT_NOMINAL_COLOUR));
  EXPECT_TRUE(ColourNear(image, px(d.capture[kDropAt]), py(10), PLOT_DROPPED_COLOUR)) << "the lost frame";
  EXPECT_FALSE(ColourNear(image, px(d.capture[4]), py(10), PLOT_DROPPED_COLOUR));

  // The histogram: 40 bins up to 100 ms, 17 intervals of 40 ms and one of 80 (up to 20 frames).
  const Frame h = frames[1];
  const double bin = across / 40;
  EXPECT_TRUE(ColourNear(image, h.left + 16.5 * bin, h.top + up * (1 - 16.0 / 20), PLOT_INTERVAL_COLOUR));
  EXPECT_FALSE(ColourNear(image, h.left + 16.5 * bin, h.top + up * (1 - 18.0 / 20), PLOT_INTERVAL_COLOUR));
  EXPECT_TRUE(ColourNear(image, h.left + 32.5 * bin, h.top + up - 3, PLOT_INTERVAL_COLOUR));
  EXPECT_FALSE(ColourNear(image, h.left + 24.5 * bin, h.top + up - 3, PLOT_INTERVAL_COLOUR));
  EXPECT_TRUE(ColourNear(image, h.left + 16 * bin, h.top + up / 2, PLOT_NOMINAL_COLOUR));

  // The sizes and the latency of the first stream have their lines; the table its four colours.
  EXPECT_GT(CountColour(image, frames[2].top, frames[2].top + PLOT_HEIGHT, PLOT_SIZE_COLOUR), 100);
  EXPECT_GT(CountColour(image, frames[3].top, frames[3].top + PLOT_HEIGHT, PLOT_LATENCY_COLOUR), 100);
  EXPECT_EQ(CountColour(image, frames[4].top, image.height(), PLOT_LATENCY_COLOUR), 0)
      << "none without timestamps";
  for (const char* colour :
       {CHECK_OK_COLOUR, CHECK_WARN_COLOUR, CHECK_FAIL_COLOUR, CHECK_NOT_SUPPORTED_COLOUR}) {
    EXPECT_GT(CountColour(image, 0, frames[0].top, colour), 200) << colour;
  }
}

// Through the program: --html writes the page of the run, its checks and its stream; a file that
// cannot be written is a mistake (exit code 2).
TEST(Html, TheRunsPage) {
  const std::string file = checktest::TempPath("run.html");
  checktest::Ran ran =
      checktest::RunCheck("sim", {"--size", "1", "--rate", "30", "--frames", "12", "--html", file});
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  const std::string html = ReadText(file);
  EXPECT_NE(html.find("<td class=\"r\">OK</td>"), std::string::npos);
  EXPECT_EQ(Count(html, "<tr class=\""), ran.json["checks"].size());
  EXPECT_EQ(Count(html, "<h3>160x120 30fps</h3>"), 1u);
  EXPECT_EQ(Count(html, "<svg "), 4u) << "the simulated camera stamps its frames";
  EXPECT_NE(html.find(" dropped, by the driver&#39;s sequence numbers."), std::string::npos);
  checktest::Ran unwritable = checktest::RunCheck(
      "sim", {"--size", "1", "--rate", "30", "--frames", "2", "--html", "/nonexistent/r.html"});
  EXPECT_EQ(unwritable.exit_code, 2);
  EXPECT_NE(unwritable.err.find("--html /nonexistent/r.html: "), std::string::npos) << unwritable.err;
}

}  // namespace
