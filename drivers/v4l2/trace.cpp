/*
 * Turns one V4L2 ioctl, or one count of skipped buffers, into a line of trace text, and picks the
 * sink such lines go to. DescribeIoctl asks RequestName first; a request without a name is printed
 * as a number and its argument is not read, since its type is unknown. For a named one, Inputs
 * reads the copy taken before the call and Outputs the copy after it, both appending to the same
 * string. A new request therefore needs its NAME entry as well as a case in the switch for each
 * direction that has something to show.
 */
#include "drivers/v4l2/trace.h"

#include <linux/videodev2.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drivers/v4l2/errors.h"
#include "platform/driver.h"

namespace v4l2 {
namespace {

// printf onto the end of a line.
void Add(std::string* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text is formatted into 256 bytes first, so one call adds at most 255 characters and
// vsnprintf cuts the rest. The longest record, VIDIOC_QUERYCAP, fits: its three names take at most
// 16 + 32 + 32 = 80 characters.
void Add(std::string* line, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *line += text;
}

// The cast is unchecked: T must be the struct that belongs to the request code, which is why it is
// used under a case label. The reference points into the caller's buffer; nothing is copied.
template <typename T>
const T& As(const void* p) {
  return *static_cast<const T*>(p);
}

const char* ControlType(__u32 type) {
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
      return "integer";
    case V4L2_CTRL_TYPE_BOOLEAN:
      return "boolean";
    case V4L2_CTRL_TYPE_MENU:
      return "menu";
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      return "integer-menu";
    case V4L2_CTRL_TYPE_BUTTON:
      return "button";
    case V4L2_CTRL_TYPE_CTRL_CLASS:
      return "class";
    default:
      return "other";
  }
}

// V4L2 gives the time per frame, not the rate, so 1/30 means 30 frames a second.
void Fraction(std::string* line, const v4l2_fract& f) { Add(line, "%u/%u", f.numerator, f.denominator); }

// Reads the fmt.pix member of the union, which holds for single-planar formats only.
void PixFormat(std::string* line, const v4l2_format& f) {
  Add(line, "%s %ux%u", FourccText(f.fmt.pix.pixelformat).c_str(), f.fmt.pix.width, f.fmt.pix.height);
}

// What goes in: the fields the driver chose.
void Inputs(std::string* line, unsigned long request, const void* in) {
  // Requests without a case, such as VIDIOC_DQBUF and VIDIOC_STREAMON, add nothing before the
  // result.
  switch (request) {
    case VIDIOC_ENUM_FMT:
      Add(line, " index %u", As<v4l2_fmtdesc>(in).index);
      break;
    case VIDIOC_ENUM_FRAMESIZES: {
      const auto& s = As<v4l2_frmsizeenum>(in);
      Add(line, " %s index %u", FourccText(s.pixel_format).c_str(), s.index);
      break;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      const auto& v = As<v4l2_frmivalenum>(in);
      Add(line, " %s %ux%u index %u", FourccText(v.pixel_format).c_str(), v.width, v.height, v.index);
      break;
    }
    // The driver may change the format it is asked for and writes its choice over the same struct.
    // Taken from the earlier copy, the request stays visible, as in "MJPG 700x500 -> MJPG
    // 640x480".
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
      *line += ' ';
      PixFormat(line, As<v4l2_format>(in));
      break;
    case VIDIOC_S_PARM:
      *line += ' ';
      Fraction(line, As<v4l2_streamparm>(in).parm.capture.timeperframe);
      break;
    case VIDIOC_REQBUFS: {
      const auto& r = As<v4l2_requestbuffers>(in);
      Add(line, " count %u %s", r.count, r.memory == V4L2_MEMORY_MMAP ? "mmap" : "other");
      break;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
      Add(line, " index %u", As<v4l2_buffer>(in).index);
      break;
    case VIDIOC_QUERYCTRL: {
      const __u32 id = As<v4l2_queryctrl>(in).id;
      // With this flag the kernel looks for the next control above the id instead of the id
      // itself. The flag is masked off for the line: 0x80980900 reads "after 0x00980900", and
      // Outputs then shows the id that was found.
      if (id & V4L2_CTRL_FLAG_NEXT_CTRL) {
        Add(line, " after 0x%08x", id & ~V4L2_CTRL_FLAG_NEXT_CTRL);
      } else {
        Add(line, " 0x%08x", id);
      }
      break;
    }
    case VIDIOC_QUERYMENU: {
      const auto& m = As<v4l2_querymenu>(in);
      Add(line, " 0x%08x index %u", m.id, m.index);
      break;
    }
    case VIDIOC_G_CTRL:
      Add(line, " 0x%08x", As<v4l2_control>(in).id);
      break;
    case VIDIOC_S_CTRL: {
      const auto& c = As<v4l2_control>(in);
      Add(line, " 0x%08x = %d", c.id, c.value);
      break;
    }
    default:
      break;
  }
}

// What came back, after a successful call.
void Outputs(std::string* line, unsigned long request, const void* out) {
  switch (request) {
    case VIDIOC_QUERYCAP: {
      const auto& c = As<v4l2_capability>(out);
      Add(line, " driver \"%s\" card \"%s\" bus \"%s\" caps 0x%08x device_caps 0x%08x",
          FieldText(c.driver, sizeof c.driver).c_str(), FieldText(c.card, sizeof c.card).c_str(),
          FieldText(c.bus_info, sizeof c.bus_info).c_str(), c.capabilities, c.device_caps);
      break;
    }
    case VIDIOC_ENUM_FMT: {
      const auto& d = As<v4l2_fmtdesc>(out);
      Add(line, " %s \"%s\" flags 0x%x", FourccText(d.pixelformat).c_str(),
          FieldText(d.description, sizeof d.description).c_str(), d.flags);
      break;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      const auto& s = As<v4l2_frmsizeenum>(out);
      // discrete and stepwise share a union, and type says which one is filled. Reading a stepwise
      // range of widths 160 to 1920 as discrete would print 160x1920, because max_width lies where
      // height does.
      if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        Add(line, " %ux%u", s.discrete.width, s.discrete.height);
      } else {
        Add(line, " %s %ux%u..%ux%u step %ux%u",
            s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? "continuous" : "stepwise", s.stepwise.min_width,
            s.stepwise.min_height, s.stepwise.max_width, s.stepwise.max_height, s.stepwise.step_width,
            s.stepwise.step_height);
      }
      break;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      const auto& v = As<v4l2_frmivalenum>(out);
      *line += ' ';
      if (v.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        Fraction(line, v.discrete);
      } else {
        *line += v.type == V4L2_FRMIVAL_TYPE_CONTINUOUS ? "continuous " : "stepwise ";
        // These are intervals, so min is the fastest rate: 1/30..1/5 runs from 30 down to 5 frames
        // a second.
        Fraction(line, v.stepwise.min);
        *line += "..";
        Fraction(line, v.stepwise.max);
        *line += " step ";
        Fraction(line, v.stepwise.step);
      }
      break;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      const auto& f = As<v4l2_format>(out);
      *line += ' ';
      PixFormat(line, f);
      Add(line, " bytesperline %u sizeimage %u", f.fmt.pix.bytesperline, f.fmt.pix.sizeimage);
      break;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      const auto& p = As<v4l2_streamparm>(out).parm.capture;
      *line += ' ';
      Fraction(line, p.timeperframe);
      Add(line, " capability 0x%x", p.capability);
      break;
    }
    case VIDIOC_REQBUFS:
      // The count granted can differ from the count asked for, so it is shown on both sides of the
      // arrow.
      Add(line, " count %u", As<v4l2_requestbuffers>(out).count);
      break;
    case VIDIOC_QUERYBUF: {
      const auto& b = As<v4l2_buffer>(out);
      // m is a union too; offset is the member in use for mmap buffers, and is the value to pass
      // to mmap.
      Add(line, " offset 0x%x length %u", b.m.offset, b.length);
      break;
    }
    case VIDIOC_DQBUF: {
      const auto& b = As<v4l2_buffer>(out);
      Add(line, " index %u bytesused %u sequence %u flags 0x%x", b.index, b.bytesused, b.sequence, b.flags);
      break;
    }
    case VIDIOC_QUERYCTRL: {
      const auto& q = As<v4l2_queryctrl>(out);
      Add(line, " 0x%08x \"%s\" %s %d..%d step %d default %d flags 0x%x", q.id,
          FieldText(q.name, sizeof q.name).c_str(), ControlType(q.type), q.minimum, q.maximum, q.step,
          q.default_value, q.flags);
      break;
    }
    case VIDIOC_QUERYMENU:
      Add(line, " \"%s\"", FieldText(As<v4l2_querymenu>(out).name, sizeof(v4l2_querymenu::name)).c_str());
      break;
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
      Add(line, " %d", As<v4l2_control>(out).value);
      break;
    default:
      break;
  }
}

}  // namespace

const char* RequestName(unsigned long request) {
  switch (request) {
// The # operator takes the argument unexpanded, giving the text "VIDIOC_QBUF", while the case
// label expands to the request number.
#define NAME(r) \
  case r:       \
    return #r;
    NAME(VIDIOC_QUERYCAP)
    NAME(VIDIOC_ENUM_FMT)
    NAME(VIDIOC_ENUM_FRAMESIZES)
    NAME(VIDIOC_ENUM_FRAMEINTERVALS)
    NAME(VIDIOC_G_FMT)
    NAME(VIDIOC_S_FMT)
    NAME(VIDIOC_TRY_FMT)
    NAME(VIDIOC_G_PARM)
    NAME(VIDIOC_S_PARM)
    NAME(VIDIOC_REQBUFS)
    NAME(VIDIOC_QUERYBUF)
    NAME(VIDIOC_QBUF)
    NAME(VIDIOC_DQBUF)
    NAME(VIDIOC_STREAMON)
    NAME(VIDIOC_STREAMOFF)
    NAME(VIDIOC_QUERYCTRL)
    NAME(VIDIOC_QUERYMENU)
    NAME(VIDIOC_G_CTRL)
    NAME(VIDIOC_S_CTRL)
#undef NAME
    default:
      return nullptr;
  }
}

// The setting is looked at once, when the sink is made. An empty sink lets a caller test it and
// skip building the line.
TraceSink DefaultTrace() {
  if (!platform::TraceEnabled("v4l2")) return nullptr;
  return [](const std::string& line) { platform::WriteTraceLine("v4l2", line); };
}

std::string DescribeSkipped(uint64_t in_wait, uint64_t in_stream) {
  std::string line;
  // The casts make the arguments match %llu on platforms where uint64_t is unsigned long.
  Add(&line, "frame wait: %llu damaged or empty buffer%s skipped", static_cast<unsigned long long>(in_wait),
      in_wait == 1 ? "" : "s");
  if (in_stream != 0)
    Add(&line, ", %llu since the stream started", static_cast<unsigned long long>(in_stream));
  return line;
}

// Stops at the first NUL or at size, whichever comes first, so a field filled to its last byte
// without a NUL is not read past its end.
std::string FieldText(const unsigned char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// The first character sits in the lowest byte: 0x47504A4D gives 4D, 50, 4A, 47 from the low end up
// as M, J, P, G. Bit 31 marks big-endian and is masked out of the fourth character, so 0xA0 there
// still reads as a space before "-BE" is added.
std::string FourccText(unsigned fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0x7F);
    text += c >= 0x20 && c < 0x7F ? c : '.';
  }
  if (fourcc & (1u << 31)) text += "-BE";
  return text;
}

std::string DescribeIoctl(unsigned long request, const void* before, const void* after, int error) {
  std::string line;
  if (const char* name = RequestName(request)) {
    line += name;
    Inputs(&line, request, before);
    if (error == 0) {
      // The arrow is inserted afterwards, and only if Outputs added something, so VIDIOC_STREAMON
      // reads "VIDIOC_STREAMON: OK". After an error the returned argument is not described at all.
      const size_t mark = line.size();
      Outputs(&line, request, after);
      if (line.size() > mark) line.insert(mark, " ->");
    }
  } else {
    Add(&line, "ioctl 0x%08lx", request);
  }
  line += ": ";
  line += error == 0 ? "OK" : ErrnoText(error);
  return line;
}

}  // namespace v4l2
