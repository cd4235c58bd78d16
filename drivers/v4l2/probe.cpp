/*
 * Opens device nodes, checks what they can do and picks a camera from them. ProbeNode does the
 * checking for a single path; FindCamera and FindSameCamera run it over the listed nodes and
 * choose by its status, identity and Motion-JPEG flag. An accepted probe carries the open node,
 * while a rejected one drops it, which closes the descriptor before the next path is tried.
 * Announcement puts a probe into words.
 */
#include "drivers/v4l2/probe.h"

#include <linux/videodev2.h>

#include <cerrno>

#include "drivers/v4l2/errors.h"
#include "drivers/v4l2/formats.h"
#include "drivers/v4l2/trace.h"

namespace v4l2 {
namespace {

// The identity stays empty and the node null, so such a probe can't match a camera with a driver
// or card name in SameCamera.
Probe Fail(DWORD status, const std::string& reason) {
  Probe p;
  p.status = status;
  p.reason = reason;
  return p;
}

std::string Because(const char* what, int error) { return std::string(what) + " (" + ErrnoName(error) + ")"; }

bool OffersMotionJpeg(Node& node) {
  for (unsigned i = 0; i < 64; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node.Ioctl(VIDIOC_ENUM_FMT, &d) != 0) return false;
    if (IsMotionJpeg(d.pixelformat)) return true;
  }
  return false;
}

// Passed over as not being a camera at all, rather than a camera that cannot be had.
bool NotACamera(const Probe& p) { return p.status == ERROR_NOT_SUPPORTED || (p.status == 0 && !p.mjpeg); }

}  // namespace

Probe ProbeNode(const std::shared_ptr<DeviceIo>& io, const std::string& path, const TraceSink& trace) {
  int error = 0;
  std::shared_ptr<Node> node = Node::Open(io, path, trace, &error);
  if (!node) {
    const char* what = error == ENOENT                     ? "no such device node"
                       : error == EACCES                   ? "no permission to open it"
                       : error == EBUSY                    ? "busy, held by another program"
                       : error == ENODEV || error == ENXIO ? "no device behind it (unplugged)"
                                                           : "cannot open it";
    return Fail(PlatformError(error), Because(what, error));
  }
  v4l2_capability cap{};
  if ((error = node->Ioctl(VIDIOC_QUERYCAP, &cap)) != 0) {
    // Unplugging is kept apart from the case below because FindCamera passes over
    // ERROR_NOT_SUPPORTED as no camera, and would then not report this failure as its status.
    if (error == ENODEV) return Fail(PlatformError(error), Because("no device behind it (unplugged)", error));
    return Fail(ERROR_NOT_SUPPORTED, Because("not a V4L2 device", error));
  }
  // One device can have several nodes. When V4L2_CAP_DEVICE_CAPS is set, device_caps describes
  // this node, while capabilities covers the whole device and could make a metadata node look like
  // a capture node.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return Fail(ERROR_NOT_SUPPORTED, "not a video capture device");
  if (!(caps & V4L2_CAP_STREAMING))
    return Fail(ERROR_NOT_SUPPORTED, "a capture device without streaming I/O");
  Probe p;
  // Filled in before the busy check, so that a camera held by another program still has an
  // identity for FindSameCamera to recognise.
  p.who = {FieldText(cap.driver, sizeof cap.driver), FieldText(cap.card, sizeof cap.card),
           FieldText(cap.bus_info, sizeof cap.bus_info), io->Serial(path)};
  v4l2_requestbuffers none{};
  none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  none.memory = V4L2_MEMORY_MMAP;
  // The count is zero, so no buffers are allocated; the request only shows whether someone else
  // owns the stream. Errors other than EBUSY and ENODEV don't reject the node.
  if ((error = node->Ioctl(VIDIOC_REQBUFS, &none)) == EBUSY) {
    p.status = ERROR_BUSY;
    p.reason = Because("busy, held by another program", error);
    return p;
  }
  if (error == ENODEV) return Fail(PlatformError(error), Because("no device behind it (unplugged)", error));
  p.mjpeg = OffersMotionJpeg(*node);
  p.node = std::move(node);
  return p;
}

Probe FindCamera(const std::shared_ptr<DeviceIo>& io, const TraceSink& trace) {
  DWORD first_failure = 0;
  std::string passed_over;
  for (const std::string& path : io->Nodes()) {
    Probe p = ProbeNode(io, path, trace);
    if (p.status == 0 && p.mjpeg) return p;
    if (!passed_over.empty()) passed_over += "; ";
    passed_over += path + ": " + (p.status == 0 ? std::string("no Motion-JPEG format") : p.reason);
    // Only the first real failure is kept: with a busy camera at the first node and a metadata
    // node after it, the status is ERROR_BUSY.
    if (!NotACamera(p) && first_failure == 0) first_failure = p.status;
  }
  Probe none;
  none.status = first_failure != 0 ? first_failure : ERROR_DEVICE_NOT_CONNECTED;
  none.reason = "no V4L2 capture device offering Motion-JPEG";
  if (!passed_over.empty()) none.reason += " (" + passed_over + ")";
  return none;
}

bool SameCamera(const Identity& a, const Identity& b) {
  if (a.driver != b.driver || a.card != b.card) return false;
  // With two serial numbers the bus is ignored, even if it matches; with one missing, the bus
  // decides.
  return !a.serial.empty() && !b.serial.empty() ? a.serial == b.serial : a.bus == b.bus;
}

Probe FindSameCamera(const std::shared_ptr<DeviceIo>& io, const TraceSink& trace, const Identity& who) {
  Probe found;
  found.status = ERROR_DEVICE_NOT_CONNECTED;
  found.reason = "not plugged in (" + who.card + ", " + who.bus + ")";
  for (const std::string& path : io->Nodes()) {
    Probe p = ProbeNode(io, path, trace);
    if (!SameCamera(p.who, who) || (p.status != 0 && p.status != ERROR_BUSY)) continue;
    if (p.status == ERROR_BUSY) {
      // A busy match is held only until a free one turns up, and never replaces a free one.
      if (found.status != 0) found = std::move(p);
      continue;
    }
    if (p.who.bus == who.bus) return p;  // the very port it was at
    // A free match at another port is kept while the search goes on for one at the old port. The
    // first such match stays.
    if (found.status != 0) found = std::move(p);
  }
  return found;
}

std::string Announcement(const std::string& path, const Probe& probe) {
  if (probe.status != 0) {
    return "CAM1: " + (path.empty() ? std::string() : path + ": ") + probe.reason +
           "; opening it fails with error " + std::to_string(probe.status);
  }
  // Status 0 must come with an open node, since the path is taken from it and the path argument is
  // ignored.
  std::string line = "CAM1: is the V4L2 camera " + probe.node->path() + ", " + probe.who.card + " (" +
                     probe.who.driver + ", " + probe.who.bus + ")";
  if (!probe.mjpeg) line += "; it offers no Motion-JPEG format";
  return line;
}

}  // namespace v4l2
