#pragma once
// Finding the camera: whether a node is a V4L2 capture device this driver can stream from,
// the first such device that offers Motion-JPEG, and a camera plugged in again, whatever node
// it comes back under.

#include <memory>
#include <string>

#include "../internal.h"  // stops program code
#include "drivers/v4l2/device.h"
#include "drivers/v4l2/node.h"
#include "platform/types.h"

namespace v4l2 {

// What tells a camera from others, whatever node it is at: VIDIOC_QUERYCAP's driver, card and
// bus, and its USB serial number when it has one (DeviceIo::Serial).
struct Identity {
  std::string driver;
  std::string card;
  std::string bus;
  std::string serial;
};

// Whether two identities are one camera: the same driver and card, and the same serial number
// when both have one (it may come back at another port), else the same bus.
bool SameCamera(const Identity& a, const Identity& b);

struct Probe {
  std::shared_ptr<Node> node;  // open on success
  DWORD status = 0;            // 0, or the error number opening the camera fails with
  std::string reason;          // why it failed: "no such device node (ENOENT)"
  Identity who;                // once VIDIOC_QUERYCAP answered (a camera held by another program too)
  bool mjpeg = false;          // it offers a Motion-JPEG format
};

// Opens the node and checks it: a V4L2 device (else ERROR_NOT_SUPPORTED), one that captures
// video with streaming I/O (else ERROR_NOT_SUPPORTED), not held by another program
// (VIDIOC_REQBUFS with no buffers answers EBUSY: ERROR_BUSY). Open errors map as
// PlatformError says (ENOENT 2, EACCES 5, ENODEV 1167, ...).
Probe ProbeNode(const std::shared_ptr<DeviceIo>& io, const std::string& path, const TraceSink& trace);

// The first /dev/video* node that probes well and offers Motion-JPEG. When there is none, the
// status is that of the first node that could not be probed for a reason other than not being
// a camera (a camera held by another program: ERROR_BUSY), else ERROR_DEVICE_NOT_CONNECTED;
// the reason lists every node passed over and why.
Probe FindCamera(const std::shared_ptr<DeviceIo>& io, const TraceSink& trace);

// The capture node of the camera with that identity among the /dev/video* nodes (one on the
// same bus first, when several have its serial number). When none probes well, the status is
// ERROR_BUSY if the camera is there but held by another program, else ERROR_DEVICE_NOT_CONNECTED.
Probe FindSameCamera(const std::shared_ptr<DeviceIo>& io, const TraceSink& trace, const Identity& who);

// The line saying which device "CAM1:" is, or why opening it fails, for a probe of that node
// (path empty: the probe of FindCamera):
//   "CAM1: is the V4L2 camera /dev/video0, HD Webcam: HD Webcam (uvcvideo, usb-0000:00:14.0-1)"
//   "CAM1: /dev/video3: no such device node (ENOENT); opening it fails with error 2"
std::string Announcement(const std::string& path, const Probe& probe);

}  // namespace v4l2
