// The fake V4L2 device's formats and controls, answered as uvcvideo answers them.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/fake_v4l2_impl.h"

namespace fakev4l2 {
namespace {

using Device = FakeDevices::Device;

// Clearing the whole field first and copying at most size - 1 bytes keeps the text NUL-terminated,
// however long it is: a longer name is cut.
void Name(__u8* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// The first entry with that fourcc wins. When none matches, index is left as it was, so a caller
// must not rely on it after a null return.
const FormatDef* FormatOf(const Device& d, uint32_t fourcc, size_t* index = nullptr) {
  for (size_t i = 0; i < d.def.formats.size(); ++i) {
    if (d.def.formats[i].fourcc == fourcc) {
      if (index != nullptr) *index = i;
      return &d.def.formats[i];
    }
  }
  return nullptr;
}

// uvcvideo's choice of size: the one nearest in area overlap.
size_t NearestFrame(const FormatDef& f, uint32_t w, uint32_t h) {
  size_t best = 0;
  uint64_t best_d = UINT64_MAX;
  for (size_t i = 0; i < f.frames.size(); ++i) {
    const uint64_t fw = f.frames[i].width, fh = f.frames[i].height;
    const uint64_t overlap = std::min<uint64_t>(fw, w) * std::min<uint64_t>(fh, h);
    // The area the two sizes do not share when laid corner on corner. For 320x240 asked, 640x480
    // gives 307200 + 76800 - 2 * 76800 = 230400 and 160x120 gives 19200 + 76800 - 2 * 19200 =
    // 57600, so 160x120 is taken.
    const uint64_t d = fw * fh + uint64_t{w} * h - 2 * overlap;
    // Strictly less, so on a tie the size listed first stays.
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// The interval a size takes for a wanted one: the nearest discrete, or the range's grid point.
uint32_t NearestInterval(const FrameDef& f, uint32_t want) {
  if (!f.intervals.empty()) {
    uint32_t best = f.intervals[0];
    for (uint32_t t : f.intervals) {
      // The larger is put first in each subtraction because the values are unsigned and would
      // wrap. On a tie the interval listed earlier stays.
      if ((t > want ? t - want : want - t) < (best > want ? best - want : want - best)) best = t;
    }
    return best;
  }
  uint64_t t = std::clamp(want, f.min_interval, f.max_interval);
  if (f.step == 0) return static_cast<uint32_t>(t);
  // Rounds to the nearest step counted from min_interval, not from 0. With min and step 333333,
  // 500000 gives (166667 + 166666) / 333333 = 1 step, so 666666, while 499999 stays at 333333.
  t = f.min_interval + (t - f.min_interval + f.step / 2) / f.step * f.step;
  // Rounding up can pass the maximum when the range is no whole number of steps, hence the cap.
  return static_cast<uint32_t>(std::min<uint64_t>(t, f.max_interval));
}

// vivid's choice of interval for a wanted fraction: the longest listed one no longer than it.
uint32_t NextFasterInterval(const FrameDef& f, const v4l2_fract& want) {
  // A stepwise size has no list to choose from, so it falls back to the nearest grid point.
  if (f.intervals.empty()) return NearestInterval(f, UvcInterval(want));
  uint32_t best = 0;
  for (uint32_t t : f.intervals) {
    const v4l2_fract listed = UvcFraction(t);
    // Cross-multiplied in 64 bits, so nothing is rounded. For 333333/10000000 asked, 1/30 fails
    // (10000000 against 9999990) and 1/40 passes (10000000 against 13333320).
    const bool no_longer =
        uint64_t{listed.numerator} * want.denominator <= uint64_t{want.numerator} * listed.denominator;
    if (no_longer && t > best) best = t;
  }
  // best still 0 means every listed interval is longer than the one asked for: the shortest is the
  // closest to it.
  return best != 0 ? best : *std::min_element(f.intervals.begin(), f.intervals.end());
}

void PixFormat(const Device& d, v4l2_pix_format* p) {
  *p = v4l2_pix_format{};
  p->width = d.Frame().width;
  p->height = d.Frame().height;
  p->pixelformat = d.Format().fourcc;
  p->field = V4L2_FIELD_NONE;
  p->bytesperline = d.Format().fourcc == V4L2_PIX_FMT_YUYV ? d.Frame().width * 2 : 0;
  p->sizeimage = d.SizeImage();
  p->colorspace = V4L2_COLORSPACE_SRGB;
}

// Answers G_FMT, TRY_FMT and S_FMT, returning 0 or a positive errno. TRY_FMT takes the same path
// as S_FMT to its answer, but neither claims the device nor changes it, so it works while another
// handle holds the camera.
int Format(Device& d, FakeDevices::Handle& h, unsigned long request, v4l2_format* f) {
  if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
  if (request == VIDIOC_G_FMT) {
    PixFormat(d, &f->fmt.pix);
    return 0;
  }
  if (request == VIDIOC_S_FMT) {
    if (!Acquire(d, h)) return EBUSY;
    // Applies to the holding handle as well: the size cannot change under buffers already
    // allocated for the old one.
    if (!d.buffers.empty()) return EBUSY;
  }
  size_t format = 0;
  if (FormatOf(d, f->fmt.pix.pixelformat, &format) == nullptr) format = 0;
  const size_t frame = NearestFrame(d.def.formats[format], f->fmt.pix.width, f->fmt.pix.height);
  // PixFormat reads the current format and frame through the device, so the choice is tried on a
  // copy and d stays untouched for TRY_FMT.
  Device probe = d;  // what the answer would be
  probe.format = format;
  probe.frame = frame;
  PixFormat(probe, &f->fmt.pix);
  if (request == VIDIOC_S_FMT) {
    d.format = format;
    d.frame = frame;
    // An interval set earlier is lost here, so a caller has to send S_PARM after S_FMT, not
    // before.
    d.interval = DefaultInterval(d.Frame());
  }
  return 0;
}

int Parm(Device& d, FakeDevices::Handle& h, unsigned long request, v4l2_streamparm* p) {
  if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
  if (request == VIDIOC_S_PARM) {
    if (!Acquire(d, h)) return EBUSY;
    if (d.streaming) return EBUSY;
    // A reference into the caller's struct, which is cleared below: the interval must be chosen
    // before that.
    const v4l2_fract& want = p->parm.capture.timeperframe;
    // A zero denominator skips the exact comparison; UvcInterval turns it into 0, which
    // NearestInterval answers with the shortest interval.
    d.interval = d.def.next_faster_interval && want.denominator != 0
                     ? NextFasterInterval(d.Frame(), want)
                     : NearestInterval(d.Frame(), UvcInterval(want));
  }
  // G_PARM and S_PARM both end here, so S_PARM answers the interval taken, not the one asked for.
  p->parm.capture = v4l2_captureparm{};
  p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
  p->parm.capture.timeperframe = UvcFraction(d.interval);
  p->parm.capture.readbuffers = 0;
  return 0;
}

int EnumFormat(const Device& d, v4l2_fmtdesc* f) {
  if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= d.def.formats.size()) return EINVAL;
  const FormatDef& def = d.def.formats[f->index];
  f->pixelformat = def.fourcc;
  f->flags = def.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
  Name(f->description, sizeof f->description, def.description);
  return 0;
}

int EnumSize(const Device& d, v4l2_frmsizeenum* s) {
  const FormatDef* f = FormatOf(d, s->pixel_format);
  if (f != nullptr && f->size_range.max_width > 0) {
    // The range is a single entry, so the walk ends at index 1.
    if (s->index != 0) return EINVAL;
    const v4l2_frmsize_stepwise& r = f->size_range;
    s->type =
        r.step_width == 1 && r.step_height == 1 ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
    s->stepwise = r;
    return 0;
  }
  if (f == nullptr || s->index >= f->frames.size()) return EINVAL;
  s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
  s->discrete.width = f->frames[s->index].width;
  s->discrete.height = f->frames[s->index].height;
  return 0;
}

int EnumInterval(const Device& d, v4l2_frmivalenum* v) {
  const FormatDef* f = FormatOf(d, v->pixel_format);
  if (f == nullptr) return EINVAL;
  const FrameDef* frame = nullptr;
  for (const FrameDef& fr : f->frames) {
    if (fr.width == v->width && fr.height == v->height) frame = &fr;
  }
  const v4l2_frmsize_stepwise& r = f->size_range;
  // A size inside the range need not be listed itself: it borrows the intervals of frames[0], even
  // if a listed frame matched above.
  if (r.max_width > 0 && !f->frames.empty() && v->width >= r.min_width && v->width <= r.max_width &&
      v->height >= r.min_height && v->height <= r.max_height)
    frame = &f->frames[0];
  if (frame == nullptr) return EINVAL;
  if (!frame->intervals.empty()) {
    if (v->index >= frame->intervals.size()) return EINVAL;
    v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
    v->discrete = UvcFraction(frame->intervals[v->index]);
    return 0;
  }
  if (v->index != 0) return EINVAL;
  v->type = frame->step == 0 ? V4L2_FRMIVAL_TYPE_CONTINUOUS : V4L2_FRMIVAL_TYPE_STEPWISE;
  v->stepwise.min = UvcFraction(frame->min_interval);
  v->stepwise.max = UvcFraction(frame->max_interval);
  // A continuous range still reports a step: one 100-ns unit, 1/10000000.
  v->stepwise.step = UvcFraction(frame->step == 0 ? 1 : frame->step);
  return 0;
}

// The control classes uvcvideo lists ahead of their controls.
struct ClassDef {
  uint32_t id;
  const char* name;
};
constexpr ClassDef kClasses[] = {{V4L2_CID_USER_CLASS, "User Controls"},
                                 {V4L2_CID_CAMERA_CLASS, "Camera Controls"}};

const ControlDef* ControlOf(const Device& d, uint32_t id) {
  for (const ControlDef& c : d.def.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

bool HasClass(const Device& d, uint32_t class_id) {
  for (const ControlDef& c : d.def.controls) {
    if (V4L2_CTRL_ID2CLASS(c.id) == V4L2_CTRL_ID2CLASS(class_id)) return true;
  }
  return false;
}

// Worked out from the master's present value at each call, so setting the master switches its
// dependents at once. A master with no stored value leaves the control active.
bool Inactive(const Device& d, const ControlDef& c) {
  if (c.master == 0) return false;
  auto it = d.values.find(c.master);
  return it != d.values.end() && it->second != c.master_value;
}

// With NEXT_CTRL set, finds the smallest id above the given one; without it, only an exact match.
// A walk starts at id 0 and passes each answered id back with the flag until EINVAL.
int QueryControl(const Device& d, v4l2_queryctrl* q) {
  const bool next = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
  const uint32_t from = q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
  // The candidates: every control and every class that has controls, by id.
  uint32_t found = 0;
  for (const ClassDef& k : kClasses) {
    if (HasClass(d, k.id) && (next ? k.id > from : k.id == from) && (found == 0 || k.id < found))
      found = k.id;
  }
  // Carries on with found from the class loop, so classes and controls come out in one ascending
  // order whatever order the definition lists them in.
  for (const ControlDef& c : d.def.controls) {
    if ((next ? c.id > from : c.id == from) && (found == 0 || c.id < found)) found = c.id;
  }
  if (found == 0) return EINVAL;
  *q = v4l2_queryctrl{};
  q->id = found;
  for (const ClassDef& k : kClasses) {
    if (k.id == found) {
      q->type = V4L2_CTRL_TYPE_CTRL_CLASS;
      q->flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
      Name(q->name, sizeof q->name, k.name);
      return 0;
    }
  }
  // Not null here: class ids have returned above, so found came from the control loop.
  const ControlDef& c = *ControlOf(d, found);
  q->type = c.type;
  Name(q->name, sizeof q->name, c.name);
  q->minimum = c.min;
  q->maximum = c.max;
  q->step = c.step;
  q->default_value = c.def;
  q->flags = c.flags | (Inactive(d, c) ? V4L2_CTRL_FLAG_INACTIVE : 0u) |
             (c.read_only ? V4L2_CTRL_FLAG_READ_ONLY : 0u) | (c.automatic ? V4L2_CTRL_FLAG_VOLATILE : 0u);
  return 0;
}

bool IsMenu(const ControlDef& c) {
  return c.type == V4L2_CTRL_TYPE_MENU || c.type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

int QueryMenu(const Device& d, v4l2_querymenu* m) {
  const ControlDef* c = ControlOf(d, m->id);
  if (c == nullptr || !IsMenu(*c)) return EINVAL;
  auto it = c->menu.find(static_cast<int32_t>(m->index));
  // Compared as 64-bit, so index 0xFFFFFFFF is out of range instead of passing as item -1.
  if (static_cast<int64_t>(m->index) < c->min || static_cast<int64_t>(m->index) > c->max ||
      it == c->menu.end())
    return EINVAL;
  Name(m->name, sizeof m->name, it->second);
  return 0;
}

int SetControl(Device& d, v4l2_control* ctl) {
  const ControlDef* c = ControlOf(d, ctl->id);
  if (c == nullptr) return EINVAL;
  // uvcvideo refuses an inactive control too; the control framework takes it under an automatic one.
  if (c->read_only || (Inactive(d, *c) && !c->automatic)) return EACCES;
  // Held in 64 bits so that the step arithmetic below cannot overflow near the ends of the int32
  // range.
  int64_t v = ctl->value;
  if (IsMenu(*c)) {
    // Range comes before the missing-item test: in a menu of 0 to 3 without item 2, 5 gives ERANGE
    // and 2 gives EINVAL.
    if (v < c->min || v > c->max) return ERANGE;
    if (!c->menu.count(static_cast<int32_t>(v))) return EINVAL;
  } else {
    // Has to come before the clamp, which would turn a negative value into the minimum.
    if (c->unsigned_value && v < 0) v = c->max;  // clamped as an unsigned number
    v = std::clamp<int64_t>(v, c->min, c->max);
    const int64_t step = c->step > 0 ? c->step : 1;
    v = c->min + (v - c->min + step / 2) / step * step;
    // Rounding can land past the maximum: with min 0, max 10 and step 4, 10 rounds to 12 and steps
    // back to 8, keeping the value on the grid.
    if (v > c->max) v -= step;
  }
  d.values[c->id] = static_cast<int32_t>(v);
  // The caller gets the adjusted value back, as stored.
  ctl->value = static_cast<int32_t>(v);
  return 0;
}

}  // namespace

uint32_t DefaultInterval(const FrameDef& f) { return f.intervals.empty() ? f.min_interval : f.intervals[0]; }

// uvcvideo reduces an interval over 10^7 by continued fractions, ending at the first large
// term: 333333/10000000 is 1/30, 1333333/10000000 is 2/15.
v4l2_fract UvcFraction(uint32_t interval) {
  uint64_t terms[8];
  int n = 0;
  uint64_t x = interval, y = 10000000;
  for (; n < 8 && y != 0; ++n) {
    terms[n] = x / y;
    // For 333333 the terms are 0, 30, 33333: the last is noise from rounding to 100 ns, and
    // dropping it leaves [0; 30], 1/30.
    if (terms[n] >= 333) {
      // A large term among the first two is the value itself and is kept: interval 1 has terms 0,
      // 10000000, and without the second it would become 0.
      if (n < 2) ++n;
      break;
    }
    const uint64_t r = x - terms[n] * y;
    x = y;
    y = r;
  }
  // Works from the last term back: for [0; 30], 1/0 becomes 30/1, then 1/30.
  uint64_t num = 1, den = 0;  // expand [t0; t1, ..., t(n-1)]
  for (int i = n - 1; i >= 0; --i) {
    const uint64_t t = num;
    num = terms[i] * num + den;
    den = t;
  }
  return v4l2_fract{static_cast<uint32_t>(num), static_cast<uint32_t>(den)};
}

uint32_t UvcInterval(const v4l2_fract& f) {
  // Truncates, so 1/30 gives 333333, which UvcFraction turns back into 1/30. A result too large
  // for 32 bits is held at the maximum instead of wrapping.
  if (f.denominator == 0) return 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{f.numerator} * 10000000u / f.denominator, 0xFFFFFFFFu));
}

// Returns 0, a positive errno, or -1 for a request not handled here, which keeps an unknown
// request apart from a refused one.
int CameraIoctl(Device& d, FakeDevices::Handle& h, unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_ENUM_FMT:
      return EnumFormat(d, static_cast<v4l2_fmtdesc*>(arg));
    case VIDIOC_ENUM_FRAMESIZES:
      return EnumSize(d, static_cast<v4l2_frmsizeenum*>(arg));
    case VIDIOC_ENUM_FRAMEINTERVALS:
      return EnumInterval(d, static_cast<v4l2_frmivalenum*>(arg));
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
      return Format(d, h, request, static_cast<v4l2_format*>(arg));
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM:
      return Parm(d, h, request, static_cast<v4l2_streamparm*>(arg));
    case VIDIOC_QUERYCTRL:
      return QueryControl(d, static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERYMENU:
      return QueryMenu(d, static_cast<v4l2_querymenu*>(arg));
    case VIDIOC_G_CTRL: {
      auto* c = static_cast<v4l2_control*>(arg);
      const ControlDef* def = ControlOf(d, c->id);
      if (def == nullptr) return EINVAL;
      // The value last set stays in d.values while auto_value is answered, and shows again once
      // the master makes the control active.
      c->value = def->automatic && Inactive(d, *def) ? def->auto_value : d.values[c->id];
      return 0;
    }
    case VIDIOC_S_CTRL:
      return SetControl(d, static_cast<v4l2_control*>(arg));
    default:
      return -1;
  }
}

}  // namespace fakev4l2
