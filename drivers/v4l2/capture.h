#pragma once
// One camera session on a V4L2 node: the open device and its formats, the stream (memory-mapped
// buffers, the frame lent to the program) and stills. Requests may come from several threads
// at once: one lock guards the state, and no thread holds it while it waits for a frame.
//
// The stream. A start sets the format (VIDIOC_S_FMT) and, when one is chosen, the interval
// (VIDIOC_S_PARM with the fraction the device listed it as, 1/30 rather than 333333/10000000:
// the device's answer is what it streams at), maps four buffers, queues them and switches the
// stream on. A next-frame request hands the buffer lent last back to the device (VIDIOC_QBUF),
// then dequeues the next frame, waiting for it with poll() no longer than the request's time
// limit (WAIT_TIMEOUT), whatever the device answers meanwhile. Buffers the
// device marks as damaged (V4L2_BUF_FLAG_ERROR) or hands back empty are queued again unseen and
// counted (skipped(); the trace says how many a wait skipped). A look at the device dequeues
// as many buffers at most as the stream has; when it finds no frame although poll() said one
// was ready (or every buffer came back damaged), the next poll() comes after a short pause, so
// a device that always answers at once (damaged or empty buffers, EINTR, EAGAIN) costs a few
// calls per pause, not a spinning thread. The lock is let go during the pause and the poll().
// A stop, or a new start, ends a request still waiting with ERROR_OPERATION_ABORTED.
// A device that fails while streaming (poll's POLLERR) ends the stream: every later next-frame
// request gets that status at once, until the stream is stopped.
//
// Unplugging. A request that finds the device gone (ENODEV) ends the stream with
// ERROR_DEVICE_NOT_CONNECTED; once no request is inside the device, the buffers are unmapped and
// the descriptor closed at once, so that the kernel frees the node (a camera plugged in again
// while the dead node is held open comes back under another number), and one line says so
// (notices). A frame still lent to the program keeps its buffers, and with them the descriptor,
// until it is handed back. Until the camera is back, every request but a stop answers
// ERROR_DEVICE_NOT_CONNECTED; each first looks for it among the /dev/video* nodes by what it is
// (FindSameCamera in probe.h: driver, card, bus, serial number), whatever node it comes back
// under, and opens it when it is there (a line says where). The stream stays ended until the
// next start.
//
// Stills. At the size the stream runs at, a still is the next frame of the stream (a copy; the
// stream goes on). At another size, or with no stream, the stream is paused: switched off, the
// still size set, one frame taken, and the stream set up and switched on again as it was, by
// itself; a next-frame request waits meanwhile.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/kit/wire.h"
#include "drivers/v4l2/buffers.h"
#include "drivers/v4l2/device.h"
#include "drivers/v4l2/formats.h"
#include "drivers/v4l2/node.h"
#include "drivers/v4l2/probe.h"
#include "drivers/v4l2/trace.h"
#include "platform/types.h"

namespace v4l2 {

class Capture {
 public:
  // The camera on that node; an empty path: the first node that offers Motion-JPEG, looked
  // for at every open. notices: where the lines saying the camera was unplugged and is back go
  // (empty: nowhere).
  Capture(std::shared_ptr<DeviceIo> io, std::string path, TraceSink trace, TraceSink notices = {});
  ~Capture();

  // The first open probes the node and reads its formats; later ones share the session.
  // *line (when given) gets what the first open found (Announcement in probe.h); later opens
  // leave it empty.
  DWORD Open(std::string* line = nullptr);
  // The last close stops the stream and closes the node.
  void Close();

  // The node in use (nullptr when closed or unplugged).
  std::shared_ptr<Node> node();
  std::vector<Format> formats();
  // Whether a request can go to the device: 0 with the node in use (in *node, when given),
  // looked for and opened again first when the camera was unplugged; ERROR_DEVICE_NOT_CONNECTED
  // while it is not back (ERROR_BUSY when another program holds it), ERROR_INVALID_HANDLE when
  // closed.
  DWORD Usable(std::shared_ptr<Node>* node);
  // After a request on the node outside this class (a feature): lets the node go when that
  // request found it gone.
  void NoteGone();

  // Starts (or restarts) the stream at the selector's size; interval in 100-ns units, or
  // 0xFFFFFFFF for the device's own.
  DWORD Start(uint32_t selector, uint32_t interval);
  DWORD Stop();
  // Hands back the buffer lent last (its address; 0 when none is lent) and lends the next
  // frame. ERROR_INVALID_PARAMETER for any other address (nothing is handed back then).
  // *facts (when given) gets what the device told of the frame: its sequence number, its flags,
  // and its timestamp when the device stamps on the monotonic clock (a timestamp of 0 is none).
  DWORD NextFrame(uint32_t handed_back, uint32_t timeout_ms, uint32_t* address, uint32_t* length,
                  kit::wire::FrameFacts* facts = nullptr);
  // One whole frame at the size of Motion-JPEG frame frame_index (from 1). WAIT_TIMEOUT when
  // none comes within five seconds.
  DWORD Still(uint32_t frame_index, std::vector<uint8_t>* bytes);
  // The damaged and empty buffers the stream's waits for a frame skipped since it started.
  uint64_t skipped();

 private:
  struct Lent {
    std::shared_ptr<BufferSet> set;
    unsigned index = 0;
    uint32_t address = 0;
  };
  struct Setup {
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t interval = 0xFFFFFFFFu;
    v4l2_fract fraction{};  // what the device is asked for when an interval is chosen (FractionToAsk)
  };
  using Lock = std::unique_lock<std::mutex>;

  DWORD OpenNodeLocked(std::string* line);
  // The node in use, looked for again when the camera was unplugged (Usable).
  DWORD AttachedLocked();
  // Ends the stream and lets go of the node once a request found the device gone, unless a
  // still has the device (the still's own end does it).
  void SettleLocked();
  // Format, interval, buffers, stream on: set_ holds the buffers on success.
  DWORD ConfigureLocked(const Setup& setup);
  // Stream off and buffers given back (a lent frame keeps its mapping).
  void TearDownLocked();
  void StopLocked();
  void HandBackLocked();
  // What one look at the device found: a frame, none ready (EAGAIN or EINTR), only damaged or
  // empty buffers (as many as there are), or a failure that ended the stream (status); and
  // how many damaged or empty buffers it skipped.
  struct Look {
    enum Found { kFrame, kNone, kOnlySkipped, kFailed } found = kNone;
    DWORD status = 0;
    unsigned skipped = 0;
  };
  // What a wait on the device saw: poll() said a frame was ready, or it reported an error.
  struct Woken {
    bool ready = false;
    bool failed = false;
  };
  using TimePoint = std::chrono::steady_clock::time_point;

  // Dequeues the next good frame into *b (waiting with the lock let go, until the deadline).
  // for_still: the still owns the device (it runs while the stream is paused).
  DWORD TakeFrameLocked(Lock& lock, uint64_t generation, TimePoint deadline, bool for_still, v4l2_buffer* b);
  // TakeFrameLocked, adding the buffers it skips to *skipped.
  DWORD WaitForFrameLocked(Lock& lock, uint64_t generation, TimePoint deadline, bool for_still,
                           v4l2_buffer* b, uint64_t* skipped);
  // Dequeues buffers until a good frame comes (into *b), as many as the stream has at most.
  Look LookLocked(v4l2_buffer* b);
  // Waits for the device to have a frame (a pause first, when asked), the lock let go, at most
  // until the deadline and no longer than a slice; a stop, a start or a still ends the pause at
  // once, the poll() at the end of its slice.
  Woken WaitForDeviceLocked(Lock& lock, uint64_t generation, TimePoint deadline, bool for_still, bool pause);
  // A start, a stop, the end of the stream or a pause for a still: the wait must look again.
  bool DisturbedLocked(uint64_t generation, bool for_still) const;
  DWORD EndLocked(DWORD status);
  DWORD StillFromStreamLocked(Lock& lock, std::vector<uint8_t>* bytes);
  DWORD StillAloneLocked(Lock& lock, const Setup& setup, std::vector<uint8_t>* bytes);

  const std::shared_ptr<DeviceIo> io_;
  const std::string path_;
  const TraceSink trace_;
  const TraceSink notices_;

  std::mutex mu_;
  std::condition_variable cv_;
  int opens_ = 0;
  std::shared_ptr<Node> node_;
  std::vector<Format> formats_;
  Identity who_;            // the camera opened
  bool unplugged_ = false;  // it went away while open: node_ is empty until it is found again

  bool streaming_ = false;
  uint64_t generation_ = 0;  // counts starts and stops
  DWORD ended_ = 0;          // the status the device ended the stream with
  uint64_t skipped_ = 0;     // damaged and empty buffers skipped since the start
  Setup stream_;
  std::shared_ptr<BufferSet> set_;
  uint64_t buffers_epoch_ = 0;  // counts the times set_ was given up
  std::optional<Lent> lent_;
  std::shared_ptr<BufferSet> retired_;  // lent when the stream stopped: mapped until the next start
  bool paused_ = false;                 // a still has the device
  bool still_busy_ = false;             // one still at a time
};

}  // namespace v4l2
