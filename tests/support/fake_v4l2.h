#pragma once
// A fake V4L2 device behind the V4L2 driver's device interface, answering as the kernel's
// documented semantics and uvcvideo (as the uvc-vm kit showed it) answer:
// - VIDIOC_ENUM_FMT, ENUM_FRAMESIZES, ENUM_FRAMEINTERVALS end with EINVAL; intervals come back
//   as reduced fractions (333333 x 100 ns is 1/30), discrete or one stepwise range;
// - VIDIOC_S_FMT takes the nearest size the format has (an unknown format: the first), sets
//   the size's default interval, and answers sizeimage (bytesperline 0 for a compressed
//   format); VIDIOC_S_PARM takes the nearest interval the size has (or the next faster one, as
//   vivid does: CameraDef::next_faster_interval) and answers it; both fail
//   with EBUSY while buffers are allocated (S_PARM while streaming);
// - the first handle to set a format, an interval or buffers holds the device until it gives
//   its buffers back (REQBUFS 0) or closes: any other handle gets EBUSY for those and for
//   streaming;
// - memory-mapped buffers (MAP_SHARED only; offsets a page-aligned length apart, flags
//   MAPPED | TIMESTAMP_MONOTONIC | TSTAMP_SRC_SOE, each frame stamped with the time it was made
//   on the monotonic clock, to the microsecond), which outlive REQBUFS 0 while mapped; DQBUF
//   answers EAGAIN on a non-blocking handle with no frame ready, poll() waits for one; frames
//   are filled byte for byte from the frame source, bytesused their exact length;
// - frames are made at the interval in real time from STREAMON on, the sequence numbers
//   counting every frame made from 0; a frame that finds no buffer queued is dropped (a gap in
//   the sequence numbers); the first frame after STREAMON is dropped as damaged, as uvcvideo
//   drops the stale payload that starts a stream (its buffer goes to the back of the queue): the
//   first buffer dequeued is index 1, sequence 1;
// - controls: integer, boolean and menu controls (with items missing: QUERYMENU fails for
//   them, S_CTRL with EINVAL), control classes in the walk, inactive controls (flagged while
//   their master control has another value, and refused with EACCES while so, or taken while
//   the device sets the value itself), values
//   clamped and rounded to the step, a negative value on an unsigned control clamped to the
//   maximum, a menu value out of range refused with ERANGE, a read-only control with EACCES;
// - faults (SetDequeueFault): every DQBUF at once hands back a queued buffer marked damaged, or
//   one empty, or answers EINTR, or EAGAIN while poll() says a frame is ready;
// - a USB bus with room for so many bytes a second (CameraDef::usb_bandwidth): STREAMON answers
//   ENOSPC for a size and interval that need more;
// - unplugging: every ioctl answers ENODEV, poll() POLLERR | POLLHUP | POLLIN | POLLOUT, the
//   node is gone (ENOENT) until plugged in again (at that node or another), mappings stay
//   readable until unmapped.

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/v4l2/device.h"

namespace fakev4l2 {

using Bytes = std::vector<uint8_t>;

struct FrameDef {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> intervals;  // discrete, 100-ns units, in the device's order
  // A stepwise range when intervals is empty (step 0: continuous).
  uint32_t min_interval = 0, max_interval = 0, step = 0;
  uint32_t sizeimage = 0;  // 0: width * height * 2
};

struct FormatDef {
  uint32_t fourcc = V4L2_PIX_FMT_MJPEG;
  std::string description = "Motion-JPEG";
  std::vector<FrameDef> frames;
  // A range of sizes instead (max_width above 0; steps of 1: continuous), as drivers other
  // than uvcvideo offer: listed as one stepwise entry; every size in it has the intervals of
  // frames[0], which streams.
  v4l2_frmsize_stepwise size_range{};
};

struct ControlDef {
  uint32_t id = 0;
  uint32_t type = V4L2_CTRL_TYPE_INTEGER;
  std::string name;
  int32_t min = 0, max = 0, step = 1, def = 0;
  std::map<int32_t, std::string> menu;  // a menu's items; indices in range left out are missing
  bool unsigned_value = false;          // uvcvideo clamps a negative value as unsigned: to max
  bool read_only = false;
  uint32_t flags = 0;   // more V4L2_CTRL_FLAG_ bits QUERYCTRL answers (V4L2_CTRL_FLAG_DISABLED)
  uint32_t master = 0;  // inactive while this control's value is not master_value
  int32_t master_value = 0;
  // While inactive, the device sets the value itself, as the control framework's auto clusters
  // do (vivid's gain under autogain): flagged volatile, a set is taken and kept for later, a
  // read gives auto_value.
  bool automatic = false;
  int32_t auto_value = 0;
};

// The bytes of frame n (counted from 0 after STREAMON) at a format and size.
using FrameSource = std::function<Bytes(uint32_t fourcc, uint32_t width, uint32_t height, uint64_t n)>;

struct CameraDef {
  std::string driver = "uvcvideo";
  std::string card = "Fake UVC Camera: Video";
  std::string bus = "usb-fake-1";
  std::string serial;  // the USB serial number (Serial), empty for none
  uint32_t device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
  std::vector<FormatDef> formats;
  std::vector<ControlDef> controls;
  bool drop_first_frame = true;  // as uvcvideo does in the kit (see above)
  bool low_buffers = true;       // mmap places buffers below 4 GiB when asked (MAP_32BIT)
  unsigned most_buffers = 32;
  // Bytes a second the USB bus has room for (0: any): VIDIOC_STREAMON answers ENOSPC when the
  // current size at the current interval needs more (sizeimage a frame), as uvcvideo does when
  // the host controller cannot reserve the bandwidth; the stream stays off.
  uint64_t usb_bandwidth = 0;
  // VIDIOC_S_PARM takes the longest interval the size lists that is no longer than the fraction
  // asked for (the shortest when every one is longer), comparing fractions exactly, as vivid
  // does: 333333/10000000 is a hair short of 1/30 and gets 1/40 when that is listed. false: the
  // nearest, as uvcvideo takes it (in 100-ns units).
  bool next_faster_interval = false;
  FrameSource frames;  // empty: CameraFrames()
};

// What the kit's camera offers: Motion-JPEG 640x480 (1/30, 1/15 s) and 160x120 (stepwise 1/30
// to 1/10 s, step 1/30), YUYV 160x120, and brightness, contrast, saturation, gain, power line
// frequency (menu), auto exposure (menu with items 0 and 2 missing) and exposure (absolute,
// inactive unless auto exposure is manual).
CameraDef KitCamera();

// How every VIDIOC_DQBUF answers, however the frames go.
enum class DequeueFault {
  kNone,         // as a camera does
  kDamaged,      // at once, the next queued buffer, with V4L2_BUF_FLAG_ERROR
  kEmpty,        // at once, the next queued buffer, bytesused 0
  kInterrupted,  // EINTR; poll() says a frame is ready
  kAgain,        // EAGAIN; poll() says a frame is ready
};

// Frames shaped as webcams send them: SOI, APP0 "AVI1", DQT, SOF0 4:2:2, SOS, the scan coded
// with the standard Huffman tables (no DHT), EOI; every third frame has 37 zero bytes after
// its EOI. Four pictures per size, the test scene with its block moving across; YUYV frames are
// a byte pattern.
FrameSource CameraFrames();
// Frames whose first segment is the DQT (no APP0), then as above.
FrameSource DqtFirstFrames();

class FakeDevices : public v4l2::DeviceIo {
 public:
  FakeDevices();
  ~FakeDevices() override;

  // Nodes. A camera; a node that answers QUERYCAP as a metadata capture device (uvcvideo's
  // second node); one that is no V4L2 device (QUERYCAP: ENOTTY); one whose open fails.
  void AddCamera(const std::string& path, CameraDef def);
  void AddMetadataNode(const std::string& path);
  void AddOtherNode(const std::string& path);
  void AddRefusingNode(const std::string& path, int error);

  void Unplug(const std::string& path);
  // Plugs the camera unplugged at path in again, as it was made: at path, or at another node
  // (at), as the kernel gives it another number while its old node is held open (path is gone
  // then).
  void Replug(const std::string& path, const std::string& at = "");
  // While false, the camera makes no frames (a next frame is never ready).
  void SetProducing(const std::string& path, bool producing);
  // The next count frames come with V4L2_BUF_FLAG_ERROR.
  void DamageFrames(const std::string& path, int count);
  // From now on, every VIDIOC_DQBUF answers so.
  void SetDequeueFault(const std::string& path, DequeueFault fault);

  // What the camera sees.
  int32_t ControlValue(const std::string& path, uint32_t id);
  bool Streaming(const std::string& path);
  v4l2_pix_format CurrentFormat(const std::string& path);
  uint32_t CurrentInterval(const std::string& path);  // 100-ns units
  uint64_t FramesDequeued(const std::string& path);
  // VIDIOC_DQBUF calls and poll() calls on the camera's handles, whatever they answered.
  uint64_t DequeueCalls(const std::string& path);
  uint64_t PollCalls(const std::string& path);
  // The bytes of the frame with that sequence number at the current format.
  Bytes SentFrame(const std::string& path, uint32_t sequence);
  size_t Mappings();     // mappings not yet unmapped
  size_t OpenHandles();  // descriptors not yet closed
  // Names of the ioctls sent, in order ("VIDIOC_DQBUF"), with every handle's calls.
  std::vector<std::string> Calls();
  void ClearCalls();

  // DeviceIo.
  std::vector<std::string> Nodes() override;
  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset, int* error) override;
  int Munmap(void* address, size_t length) override;
  int Poll(int fd, short events, int timeout_ms, short* revents) override;
  std::string Serial(const std::string& path) override;

  struct Device;
  struct Handle;
  struct Block;

 private:
  Device* Find(const std::string& path);
  Handle* HandleOf(int fd);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Device>> nodes_;
  std::map<int, std::unique_ptr<Handle>> handles_;
  std::map<void*, std::shared_ptr<Block>> maps_;
  std::vector<std::string> calls_;
  int next_fd_ = 100;
};

}  // namespace fakev4l2
