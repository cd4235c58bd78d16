// ocularo-check's per-frame evidence, run as CI runs it against the simulated camera: what the
// driver tells of each frame in the JSON streams, the frame log (one JSON line a frame), and the
// checks as JUnit XML, validated with xmllint against the schema CI systems hold such files to
// (tests/check/junit.xsd).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/check/check_runner.h"
#include "tests/support/temp_folder.h"

namespace {

using checktest::Ran;
using checktest::RunCheck;
using checktest::SimProfile;
using checktest::TempPath;

const std::vector<std::string> kShort = {"--size", "1", "--rate", "30", "--frames", "11"};
constexpr unsigned kMonotonic = 0x100;  // FRAME_FLAG_TIME_MONOTONIC: the simulated camera's clock

std::string ReadText(const std::string& path) {
  const testsupport::Bytes bytes = testsupport::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The frame log's lines, each parsed (a line that is no JSON object fails the test).
std::vector<nlohmann::json> FrameLog(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream text(ReadText(path));
  for (std::string line; std::getline(text, line);) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << line;
    lines.push_back(j);
  }
  return lines;
}

// The checks of the JSON report by name: result and reason.
std::map<std::string, std::string> Results(const Ran& ran) {
  std::map<std::string, std::string> results;
  for (const nlohmann::json& c : ran.json["checks"]) {
    results[c["name"]] = c["result"].get<std::string>() + " " + c["reason"].get<std::string>();
  }
  return results;
}

// Each line has these fields, the frames of each stream come in order, and what the driver tells
// follows on from the frame before: the sequence numbers and timestamps go up, and no frame came
// before it was captured.
TEST(FrameLog, OneLinePerFrameAsTheDriverToldIt) {
  const std::string log = TempPath("frames.jsonl");
  Ran ran = RunCheck("sim", {"--size", "1", "--frames", "4", "--frame-log", log});
  ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  const std::vector<nlohmann::json> lines = FrameLog(log);
  ASSERT_EQ(lines.size(), 8u) << "two streams of four frames";
  const std::set<std::string> fields = {"stream", "index", "sequence", "timestamp", "arrival",
                                        "bytes",  "flags", "verdict",  "reason"};
  const nlohmann::json& streams = ran.json["streams"];
  ASSERT_EQ(streams.size(), 2u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json& line = lines[i];
    std::set<std::string> keys;
    for (auto it = line.begin(); it != line.end(); ++it) keys.insert(it.key());
    EXPECT_EQ(keys, fields) << line.dump();
    const nlohmann::json& stream = streams[i / 4];
    EXPECT_EQ(line["stream"], stream["label"]) << line.dump();
    EXPECT_EQ(line["index"], i % 4 + 1) << line.dump();
    EXPECT_GE(line["bytes"].get<int>(), stream["bytes"]["min"].get<int>()) << line.dump();
    EXPECT_LE(line["bytes"].get<int>(), stream["bytes"]["max"].get<int>()) << line.dump();
    EXPECT_EQ(line["flags"], kMonotonic) << line.dump();
    EXPECT_LE(line["timestamp"].get<long long>(), line["arrival"].get<long long>()) << line.dump();
    EXPECT_EQ(line["verdict"], "ok") << line.dump();
    EXPECT_EQ(line["reason"], "") << line.dump();
    if (i % 4 == 0) continue;
    const nlohmann::json& before = lines[i - 1];
    EXPECT_GT(line["sequence"].get<long long>(), before["sequence"].get<long long>()) << line.dump();
    EXPECT_GT(line["timestamp"].get<long long>(), before["timestamp"].get<long long>()) << line.dump();
    EXPECT_GT(line["arrival"].get<long long>(), before["arrival"].get<long long>()) << line.dump();
  }
}

// A frame's verdict is the worse of its decode's and what its facts say against the frame
// before's, with both reasons.
TEST(FrameLog, EachFramesVerdictAndReason) {
  const std::string camera = SimProfile(R"({"frame_faults": [
      {"kind": "damaged", "frames": [2]},
      {"kind": "sequence_gap", "frames": [4], "length": 2},
      {"kind": "timestamp_back", "frames": [6]},
      {"kind": "damaged", "frames": [8]}, {"kind": "sequence_repeat", "frames": [8]}]})");
  const std::string log = TempPath("frames.jsonl");
  std::vector<std::string> args = kShort;
  args.insert(args.end(), {"--frame-log", log});
  Ran ran = RunCheck(camera.c_str(), args);
  EXPECT_EQ(ran.exit_code, 1) << ran.out;
  const std::vector<nlohmann::json> lines = FrameLog(log);
  ASSERT_EQ(lines.size(), 11u);
  struct Expected {
    const char* verdict;
    std::vector<std::string> reason;  // what it says, in this order
  };
  const std::map<int, Expected> expected = {
      {3, {"fail", {"decoder error"}}},
      {5, {"warn", {" frames dropped before it (sequence"}}},
      {7, {"fail", {"its timestamp ", " ms before the frame before's"}}},
      {9, {"fail", {"decoder error", "; sequence ", " again"}}},
  };
  for (const nlohmann::json& line : lines) {
    const auto it = expected.find(line["index"].get<int>());
    if (it == expected.end()) {
      EXPECT_NE(line["verdict"], "fail") << line.dump();  // a frame dropped by a loaded machine: a WARN
      continue;
    }
    EXPECT_EQ(line["verdict"], it->second.verdict) << line.dump();
    const std::string reason = line["reason"];
    size_t at = 0;
    for (const std::string& words : it->second.reason) {
      at = reason.find(words, at);
      ASSERT_NE(at, std::string::npos) << words << " in " << reason;
    }
  }
}

// A driver that does not answer the longer next-frame reply: the facts are null in the log, and
// the checks that need them are not supported, saying why.
TEST(FrameLog, WithoutTheLongerReplyTheFactsAreNull) {
  const std::string camera = SimProfile(R"({"frame_facts": false})");
  const std::string log = TempPath("frames.jsonl");
  std::vector<std::string> args = kShort;
  args.insert(args.end(), {"--frame-log", log});
  Ran ran = RunCheck(camera.c_str(), args);
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  const std::vector<nlohmann::json> lines = FrameLog(log);
  ASSERT_EQ(lines.size(), 11u);
  for (const nlohmann::json& line : lines) {
    EXPECT_TRUE(line["sequence"].is_null() && line["timestamp"].is_null() && line["flags"].is_null())
        << line.dump();
    EXPECT_TRUE(line["arrival"].is_number()) << line.dump();
  }
  const std::string why = "the driver tells nothing of its frames (no longer next-frame reply)";
  std::map<std::string, std::string> results = Results(ran);
  EXPECT_EQ(results["160x120 30fps sequence numbers"], "not_supported " + why);
  EXPECT_EQ(results["160x120 30fps timestamps"], "not_supported " + why);
  EXPECT_NE(ran.out.find("\tcheck 160x120 30fps timestamps: not supported\n"), std::string::npos) << ran.out;
}

TEST(FrameLog, FilesThatCannotBeWrittenAreAnError) {
  for (const char* option : {"--frame-log", "--junit"}) {
    Ran ran =
        RunCheck("sim", {"--size", "1", "--rate", "30", "--frames", "2", option, "/nonexistent/f"}, false);
    EXPECT_EQ(ran.exit_code, 2) << option;
    EXPECT_NE(ran.err.find(std::string("ocularo-check: ") + option + " /nonexistent/f: "), std::string::npos)
        << ran.err;
  }
}

// The stream fields of the JSON report that come of what the driver told, and null without it.
TEST(Json, StreamsTellWhatTheDriverToldOfTheFrames) {
  const std::string none = SimProfile(R"({"frame_facts": false})");
  Ran told = RunCheck("sim", kShort);
  Ran untold = RunCheck(none.c_str(), kShort);
  ASSERT_EQ(told.json["streams"].size(), 1u) << told.out;
  ASSERT_EQ(untold.json["streams"].size(), 1u) << untold.out;
  const nlohmann::json& s = told.json["streams"][0];
  EXPECT_EQ(s["frame_facts"], 11);
  const nlohmann::json& sequence = s["sequence"];
  for (const char* k : {"frames", "first", "last", "dropped", "gaps", "repeated", "backwards"})
    EXPECT_TRUE(sequence[k].is_number_unsigned()) << k << " " << sequence.dump();
  EXPECT_EQ(sequence["frames"], 11);
  EXPECT_EQ(sequence["last"].get<long long>() - sequence["first"].get<long long>(),
            10 + sequence["dropped"].get<long long>());
  EXPECT_EQ(s["timestamps"], nlohmann::json::parse(R"({"frames": 11, "repeated": 0, "backwards": 0})"));
  EXPECT_TRUE(s["device_fps"].is_number());
  const nlohmann::json& interval = s["device_interval_ms"];
  for (const char* k : {"mean", "stddev", "min", "median", "p99", "max"})
    EXPECT_TRUE(interval[k].is_number()) << k << " " << interval.dump();
  EXPECT_LE(interval["min"].get<double>(), interval["median"].get<double>());
  EXPECT_LE(interval["median"].get<double>(), interval["p99"].get<double>());
  EXPECT_LE(interval["p99"].get<double>(), interval["max"].get<double>());
  const nlohmann::json& latency = s["latency_ms"];
  for (const char* k : {"median", "p99", "max"})
    EXPECT_TRUE(latency[k].is_number()) << k << " " << latency.dump();
  EXPECT_LE(latency["median"].get<double>(), latency["p99"].get<double>());
  EXPECT_LE(latency["p99"].get<double>(), latency["max"].get<double>());

  const nlohmann::json& n = untold.json["streams"][0];
  EXPECT_EQ(n["frame_facts"], 0);
  for (const char* k : {"sequence", "timestamps", "device_fps", "device_interval_ms", "latency_ms"})
    EXPECT_TRUE(n[k].is_null()) << k << " " << n.dump();
}

// A gap of a thousand numbers is counted as a thousand frames dropped (and a loaded machine may
// drop more), a WARN: the run passes.
TEST(Facts, DroppedFramesAreCounted) {
  const std::string camera =
      SimProfile(R"({"frame_faults": [{"kind": "sequence_gap", "frames": [5], "length": 1000}]})");
  Ran ran = RunCheck(camera.c_str(), kShort);
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  const nlohmann::json& sequence = ran.json["streams"][0]["sequence"];
  EXPECT_GE(sequence["dropped"].get<long long>(), 1000) << sequence.dump();
  EXPECT_EQ(sequence["repeated"], 0);
  const std::string result = Results(ran)["160x120 30fps sequence numbers"];
  EXPECT_EQ(result.rfind("warn ", 0), 0u) << result;
  EXPECT_NE(result.find(" frames dropped ("), std::string::npos) << result;
}

// Jitter of 10 ms on a 30 fps stream: the device's worst interval is the interval and 10 ms at
// least (the stamps are the profile's, whatever the machine does), and the timestamps stay in order.
TEST(Facts, JitterShowsInTheDevicesIntervals) {
  const std::string camera = SimProfile(R"({"frame_faults": [{"kind": "jitter", "length": 10000}]})");
  Ran ran = RunCheck(camera.c_str(), kShort);
  EXPECT_EQ(ran.exit_code, 0) << ran.out;
  const nlohmann::json& interval = ran.json["streams"][0]["device_interval_ms"];
  EXPECT_GE(interval["max"].get<double>(), 1000.0 / 30 + 10 - 0.01) << interval.dump();
  EXPECT_EQ(Results(ran)["160x120 30fps timestamps"], "ok ");
}

TEST(Usage, HelpListsTheFrameLogAndJunit) {
  Ran ran = RunCheck("sim", {"--help"}, false);
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_NE(ran.out.find("\n  --junit FILE "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n  --frame-log FILE "), std::string::npos) << ran.out;
}

// ---- JUnit XML ---------------------------------------------------------------------------------

// A command's standard output and standard error, and its exit code.
std::string Shell(const std::string& command, int* exit_code) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *exit_code = -1;
    return out;
  }
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int status = pclose(pipe);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The validator, or a failure saying how to get it: a test that cannot validate fails.
bool HaveXmllint() {
  int rc = 0;
  Shell("command -v xmllint", &rc);
  if (rc != 0) {
    ADD_FAILURE()
        << "xmllint is not installed (Debian package libxml2-utils; scripts/install-deps installs it): "
           "the JUnit file cannot be validated";
  }
  return rc == 0;
}

// xmllint's verdict on the file against the schema: its exit code, and what it said in *said.
int Validate(const std::string& path, std::string* said) {
  int rc = 0;
  *said = Shell("xmllint --noout --schema '" OCULARO_JUNIT_XSD "' '" + path + "'", &rc);
  return rc;
}

// What an XPath expression comes to in the file, as xmllint gives it (without the line's end).
std::string XPath(const std::string& path, const std::string& expression) {
  int rc = 0;
  std::string value = Shell("xmllint --xpath '" + expression + "' '" + path + "'", &rc);
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// A run with checks of each outcome: a damaged frame fails decode, a rounded gain warns, and the
// frame checks are not supported without the longer reply. The file is valid JUnit XML, with one
// testcase a check in the order they ran: a FAIL a failure with its reason, a WARN passing with
// its reason in system-out, "not supported" skipped.
TEST(Junit, TheChecksAsTheSchemaCiReadsThem) {
  if (!HaveXmllint()) return;
  const std::string camera = SimProfile(R"({"frame_facts": false, "feature_details": false,
      "frame_faults": [{"kind": "damaged", "frames": [2]}],
      "features": [{"id": 27, "min": 0, "max": 255, "step": 5}]})");
  const std::string xml = TempPath("checks.xml");
  std::vector<std::string> args = kShort;
  args.insert(args.end(), {"--junit", xml});
  Ran ran = RunCheck(camera.c_str(), args);
  EXPECT_EQ(ran.exit_code, 1) << ran.out;
  std::string said;
  EXPECT_EQ(Validate(xml, &said), 0) << said << ReadText(xml);

  const nlohmann::json& checks = ran.json["checks"];
  const nlohmann::json& totals = ran.json["totals"];
  EXPECT_EQ(XPath(xml, "string(/testsuites/@tests)"), std::to_string(checks.size()));
  EXPECT_EQ(XPath(xml, "string(/testsuites/@failures)"), totals["fail"].dump());
  EXPECT_EQ(XPath(xml, "count(//testcase)"), std::to_string(checks.size()));
  EXPECT_EQ(XPath(xml, "count(//testcase/failure)"), totals["fail"].dump());
  EXPECT_EQ(XPath(xml, "count(//testcase/system-out)"), totals["warn"].dump());
  EXPECT_EQ(XPath(xml, "count(//testcase/skipped)"), totals["not_supported"].dump());
  EXPECT_EQ(XPath(xml, "count(//testsuite)"), "5") << "one suite an area";
  for (size_t i = 0; i < checks.size(); ++i) {
    const nlohmann::json& c = checks[i];
    const std::string at = "(//testcase)[" + std::to_string(i + 1) + "]";
    EXPECT_EQ(XPath(xml, "string(" + at + "/@name)"), c["name"]);
    EXPECT_EQ(XPath(xml, "string(" + at + "/@classname)"), c["area"]);
    EXPECT_EQ(XPath(xml, "string(" + at + "/../@name)"), c["area"]);
    const std::string reason = c["reason"];
    if (c["result"] == "fail") {
      EXPECT_EQ(XPath(xml, "string(" + at + "/failure/@message)"), reason);
    } else if (c["result"] == "warn") {
      EXPECT_EQ(XPath(xml, "string(" + at + "/system-out)"), "WARN: " + reason);
    } else if (c["result"] == "not_supported") {
      EXPECT_EQ(XPath(xml, "string(" + at + "/skipped/@message)"), "not supported: " + reason);
    } else {
      EXPECT_EQ(XPath(xml, "count(" + at + "/*)"), "0") << c.dump();
    }
  }
  EXPECT_EQ(totals["fail"], 1);
  EXPECT_GE(totals["warn"].get<int>(), 1);
  EXPECT_EQ(totals["not_supported"], 2);
}

// The schema holds files to the format: these are what CI systems refuse, and xmllint with it.
TEST(Junit, TheSchemaRefusesWhatCiWouldNot) {
  if (!HaveXmllint()) return;
  const char* const refused[] = {
      R"(<testsuites><testsuite name="a" tests="1"><testcase classname="a"/></testsuite></testsuites>)",
      R"(<testsuites><testsuite name="a" tests="one"><testcase name="x"/></testsuite></testsuites>)",
      R"(<testsuites><testsuite tests="1"><testcase name="x"/></testsuite></testsuites>)",
      R"(<testsuites><testsuite name="a" tests="1"><testcase name="x"><failure/><skipped/></testcase></testsuite></testsuites>)",
      R"(<testsuites><testsuite name="a" tests="1"><testcase name="x"><passed/></testcase></testsuite></testsuites>)",
      R"(<testsuite name="a" tests="1"><properties/><testcase name="x"/></testsuite>)",
  };
  const std::string path = TempPath("refused.xml");
  for (const char* xml : refused) {
    ASSERT_TRUE(testsupport::WriteBytes(path, testsupport::Bytes(xml, xml + strlen(xml))));
    std::string said;
    EXPECT_NE(Validate(path, &said), 0) << xml;
  }
  const char* taken =
      R"(<testsuites><testsuite name="a" tests="2" failures="1"><testcase name="x" classname="a"><failure message="m" type="FAIL">m</failure></testcase><testcase name="y"><skipped message="s"/></testcase></testsuite></testsuites>)";
  ASSERT_TRUE(testsupport::WriteBytes(path, testsupport::Bytes(taken, taken + strlen(taken))));
  std::string said;
  EXPECT_EQ(Validate(path, &said), 0) << said;
}

}  // namespace
