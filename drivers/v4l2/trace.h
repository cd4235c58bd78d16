#pragma once
// The V4L2 trace (OCULARO_TRACE=v4l2, in the platform's trace): one line per ioctl, with its
// name, the fields that matter going in and coming out, and the result:
//   VIDIOC_S_FMT MJPG 640x480 -> MJPG 640x480 bytesperline 0 sizeimage 614400: OK
//   VIDIOC_DQBUF: EAGAIN
// one line for each open, close and mmap of a node, and one at the end of a wait for a frame
// that skipped damaged or empty buffers:
//   frame wait: 3 damaged or empty buffers skipped, 12 since the stream started

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "../internal.h"  // stops program code

namespace v4l2 {

// Where trace lines go; empty: nowhere.
using TraceSink = std::function<void(const std::string& line)>;

// The platform's trace, subject "v4l2", when OCULARO_TRACE lists it; else nowhere.
TraceSink DefaultTrace();

// The line for one ioctl: before holds the argument as it was passed, after as it came back;
// error is 0 or the errno.
std::string DescribeIoctl(unsigned long request, const void* before, const void* after, int error);

// The line for a wait for a frame that skipped some damaged or empty buffers; in_stream: all
// the stream skipped since it started (0 for a still taken with the stream paused: not said).
std::string DescribeSkipped(uint64_t in_wait, uint64_t in_stream);

// The text of a NUL-padded name field of a V4L2 record (card, name, description).
std::string FieldText(const unsigned char* field, size_t size);

// "VIDIOC_DQBUF" for the requests the driver sends, nullptr for others.
const char* RequestName(unsigned long request);

// "MJPG", with "-BE" for a big-endian format; dots for bytes that are not printable.
std::string FourccText(unsigned fourcc);

}  // namespace v4l2
