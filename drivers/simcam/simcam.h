#pragma once
// The simulated USB webcam: a stream driver answering the camera's nine requests, with
// Motion-JPEG frames shaped like a real webcam's, paced at the chosen interval, from a moving
// synthetic scene that follows the camera's features (or from a recorded MJPEG stream).
// Profiles (drivers/simcam/PROFILES.md) set its formats, stills and features and inject faults.
//
// Tests reach the camera through the same requests the program sends, and watch what it saw
// through the request log and counters below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/simcam/profile.h"
#include "platform/driver.h"

namespace simcam {

// One request as the camera received it.
struct RequestRecord {
  DWORD code = 0;
  std::vector<uint8_t> input;  // the input bytes (up to 4096)
  bool has_output = false;     // an output buffer was given
  DWORD out_size = 0;
  DWORD result = 0;   // the error number it answered, 0 for success
  bool done = false;  // false while the request is still being answered
};

struct Counters {
  uint64_t opens = 0;  // successful opens
  uint64_t closes = 0;
  uint64_t start_requests = 0;      // CAMREQ_START_STREAM received, also failed ones
  uint64_t stop_requests = 0;       // CAMREQ_STOP_STREAM received
  uint64_t frames_lent = 0;         // frame buffers lent by CAMREQ_NEXT_FRAME
  uint64_t frames_handed_back = 0;  // buffers handed back with a later CAMREQ_NEXT_FRAME
  uint64_t buffers_taken_back = 0;  // lent buffers taken back by a stop, a restart or the last close
  uint64_t still_captures = 0;      // stills taken (size queries and fetches that had to take one)
};

class SimCam : public platform::StreamDriver {
 public:
  // A camera for a profile. nullptr with a reason when the profile's recording cannot be read
  // or the frame buffers cannot be mapped.
  static std::shared_ptr<SimCam> Create(const Profile& profile, std::string* error);

  ~SimCam() override;
  SimCam(const SimCam&) = delete;
  SimCam& operator=(const SimCam&) = delete;

  DWORD Open() override;
  void Close() override;
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override;
  const char* RequestName(DWORD code) const override;
  std::string DescribeRequest(DWORD code, const void* in, DWORD in_size) const override;
  std::string DescribeReply(DWORD code, const void* in, DWORD in_size, const void* out,
                            DWORD returned) const override;

  const Profile& profile() const;

  // What the camera saw.
  std::vector<RequestRecord> Requests() const;            // the latest 65536 requests, oldest first
  std::vector<RequestRecord> Requests(DWORD code) const;  // those of one request code
  void ClearRequests();
  uint64_t Calls(DWORD code) const;  // requests of that code since the camera was made
  Counters counters() const;
  bool streaming() const;
  // The current value of a feature; nothing for an id the camera does not have.
  std::optional<int32_t> FeatureValue(DWORD id) const;
  // Address of the buffer currently lent, 0 when none is.
  uint32_t LentBuffer() const;

  // The frame the stream sends as frame number n (0 = the first after the start) at that
  // selector and requested interval, with the current feature values and before any frame
  // fault; empty for an unknown selector. Pictures depend only on these.
  std::vector<uint8_t> RenderFrame(uint32_t selector, uint32_t interval, uint64_t frame) const;
  // True when the scene moves at that frame number (the tram is passing).
  bool FrameInMotion(uint32_t selector, uint32_t interval, uint64_t frame) const;

 private:
  struct Impl;
  explicit SimCam(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The default webcam (DefaultProfile()).
std::shared_ptr<SimCam> MakeDefaultSimCam();
// A camera described by profile JSON; source names it in error messages ("profile <source>: ...").
std::shared_ptr<SimCam> MakeSimCamFromJson(const std::string& json, std::string* error,
                                           const std::string& source = "<inline>");
// A camera described by a profile file; "replay" paths in it are taken relative to its folder.
std::shared_ptr<SimCam> MakeSimCamFromFile(const std::string& path, std::string* error);
// A camera streaming the frames of a recorded MJPEG stream, looping.
std::shared_ptr<SimCam> MakeReplayCam(const std::string& path, std::string* error);

// The simulated camera behind a driver, or nullptr when it is another driver.
SimCam* AsSimCam(platform::StreamDriver* driver);

}  // namespace simcam
