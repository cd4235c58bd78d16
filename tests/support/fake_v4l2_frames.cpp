// The fake V4L2 device's cameras and frames.

#include <map>
#include <mutex>
#include <tuple>

#include "tests/support/fake_v4l2.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/picture.h"

namespace fakev4l2 {
namespace {

// Byte i holds (7i + 13n) mod 256, so a test can work out what frame n must contain from its size
// and number alone. Two bytes a pixel, as YUYV has. Neighbouring frames differ in every byte, by
// 13, and the pattern comes round again after 256 frames.
Bytes YuyvPattern(uint32_t w, uint32_t h, uint64_t n) {
  Bytes b(static_cast<size_t>(w) * h * 2);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + n * 13);
  return b;
}

// Camera-shaped JPEG frames, made once per size and picture.
FrameSource MadeFrames(bool dqt_first) {
  struct Cache {
    std::mutex mu;
    std::map<std::tuple<uint32_t, uint32_t, int>, Bytes> frames;
  };
  // Held by shared_ptr because the lambda may be copied and a mutex cannot be; the copies then
  // share one cache. Each MadeFrames call has a cache of its own, so dqt_first needs no place in
  // the key.
  auto cache = std::make_shared<Cache>();
  return [cache, dqt_first](uint32_t fourcc, uint32_t w, uint32_t h, uint64_t n) -> Bytes {
    if (fourcc != V4L2_PIX_FMT_MJPEG) return YuyvPattern(w, h, n);
    const int picture = static_cast<int>(n % 4);
    Bytes frame;
    {
      std::lock_guard<std::mutex> lock(cache->mu);
      // operator[] puts in an empty entry for a new key, and empty stands for not encoded yet.
      // Encode also gives empty data on failure, so such a picture is tried again at the next
      // call.
      Bytes& made = cache->frames[{w, h, picture}];
      if (made.empty()) {
        // The test scene with its block at one of four places along the picture.
        const testsupport::Picture scene =
            testsupport::Scene(static_cast<int>(w), static_cast<int>(h), picture * static_cast<int>(w) / 4,
                               static_cast<int>(h) / 3);
        made = testsupport::CameraFrame(scene, 80, dqt_first ? 0 : 16);
      }
      frame = made;
    }
    // This pads the copy, never the cached frame. As 3 and 4 have no common factor, 12 frames in a
    // row show each picture both with and without the tail.
    if (n % 3 == 2) frame.resize(frame.size() + 37, 0);  // bytes after EOI, as some cameras send
    return frame;
  };
}

ControlDef Integer(uint32_t id, const char* name, int32_t min, int32_t max, int32_t step, int32_t def,
                   bool unsigned_value) {
  ControlDef c;
  c.id = id;
  c.name = name;
  c.min = min;
  c.max = max;
  c.step = step;
  c.def = def;
  c.unsigned_value = unsigned_value;
  return c;
}

// A menu from 0 to max; indices not among the items are missing.
ControlDef Menu(uint32_t id, const char* name, int32_t max, int32_t def,
                std::map<int32_t, std::string> items) {
  ControlDef c;
  c.id = id;
  c.type = V4L2_CTRL_TYPE_MENU;
  c.name = name;
  c.max = max;
  c.def = def;
  c.menu = std::move(items);
  return c;
}

}  // namespace

FrameSource CameraFrames() { return MadeFrames(false); }
FrameSource DqtFirstFrames() { return MadeFrames(true); }

CameraDef KitCamera() {
  CameraDef cam;
  cam.card = "VM UVC Test Camera: Video";
  cam.bus = "usb-dummy_hcd.0-1";
  FormatDef mjpeg;
  // Intervals are in 100-ns units: 333333 is 1/30 s, 666666 is 1/15 s. The large size lists its
  // intervals, while the small one has an empty list and a range instead.
  FrameDef large{640, 480, {333333, 666666}, 0, 0, 0, 640 * 480 * 2};
  FrameDef small{160, 120, {}, 333333, 999999, 333333, 160 * 120 * 2};
  mjpeg.frames = {large, small};
  FormatDef yuyv;
  yuyv.fourcc = V4L2_PIX_FMT_YUYV;
  yuyv.description = "YUYV 4:2:2";
  yuyv.frames = {FrameDef{160, 120, {333333, 666666}, 0, 0, 0, 160 * 120 * 2}};
  cam.formats = {mjpeg, yuyv};

  ControlDef ae = Menu(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 3, 3,
                       {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}});
  ControlDef exposure = Integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 1, 250, true);
  // The master value is menu item 1, while the menu's default is 3, so the two do not match until
  // Auto Exposure is changed.
  exposure.master = V4L2_CID_EXPOSURE_AUTO;
  exposure.master_value = V4L2_EXPOSURE_MANUAL;
  ControlDef plf = Menu(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", 2, 1,
                        {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}});
  cam.controls = {
      Integer(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, false),
      Integer(V4L2_CID_CONTRAST, "Contrast", 0, 95, 1, 32, true),
      Integer(V4L2_CID_SATURATION, "Saturation", 0, 100, 1, 64, true),
      Integer(V4L2_CID_GAIN, "Gain", 0, 100, 4, 0, true),
      plf,
      ae,
      exposure,
  };
  return cam;
}

}  // namespace fakev4l2
