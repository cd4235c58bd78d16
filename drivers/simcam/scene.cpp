/*
 * Draws a street with houses, a test chart and a passing tram into separate Y, Cb and Cr planes.
 * ComputeScene turns the feature values and the frame's time into SceneParams, and RenderScene
 * paints from those alone, so equal inputs give equal pictures. Positions are in world units: v
 * runs from 0 at the top to 1 at the bottom at zoom 1, and u runs sideways with 0 in the middle of
 * the unpanned view. Each row is painted from back to front, and grain goes on last.
 */
#include "drivers/simcam/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace simcam {

void Planes::Resize(uint32_t w, uint32_t h) {
  width = w;
  height = h;
  // Sizes are rounded up to whole blocks of 16 by 8 pixels: 100x50 becomes 112x56. Chroma is
  // reduced across the row only, so its planes have as many rows as the Y plane.
  padded_width = (w + 15) / 16 * 16;
  padded_height = (h + 7) / 8 * 8;
  y.resize(static_cast<size_t>(padded_width) * padded_height);
  cb.resize(static_cast<size_t>(chroma_stride()) * padded_height);
  cr.resize(cb.size());
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHorizon = 0.62;
constexpr double kDegreesAcross = 60;  // horizontal field of view at zoom 1, over 4:3 of width
constexpr double kTramLength = 1.6;
constexpr double kTramStart = 1.4;  // left end when it enters (right of every view)
// Here the tram's left end is at -3.0 and its right end at -1.4.
constexpr double kTramEnd = -1.4 - kTramLength;

struct Rgb {
  double r, g, b;
};

struct Ycc {
  uint8_t y, cb, cr;
};

// The side edges are in u and the roof line is in v. As v grows downwards, a smaller top is a
// taller house.
struct Building {
  double u0, u1, top;
};

Rgb FacadeColor(int i) {
  static const Rgb facades[] = {{0.72, 0.55, 0.42}, {0.62, 0.62, 0.58}, {0.80, 0.74, 0.60},
                                {0.55, 0.38, 0.33}, {0.45, 0.52, 0.58}, {0.85, 0.82, 0.78}};
  return facades[i % 6];
}

// The houses along the street, the same for every camera.
const std::vector<Building>& Buildings() {
  static const std::vector<Building> houses = [] {
    std::vector<Building> list;
    uint32_t seed = 12345;
    auto next = [&seed](double lo, double hi) {
      // The unsigned product wraps, as this generator needs. The low 8 bits are dropped because
      // they repeat after few steps.
      seed = seed * 1103515245u + 12345u;
      return lo + (hi - lo) * ((seed >> 8) & 0xFFFF) / 65535.0;
    };
    for (double u = -2.6; u < 2.6;) {
      double w = next(0.18, 0.38);
      // The order of the calls to next shapes the street: one more or one fewer changes every
      // house after it.
      list.push_back({u, u + w, next(0.16, 0.42)});
      u += w + next(0.0, 0.05);
    }
    return list;
  }();
  return houses;
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

uint8_t Byte(double v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

// One scene colour through the camera's processing at a given light.
Ycc Process(const SceneParams& p, Rgb c, double light) {
  if (p.privacy) return {0, 128, 128};
  // Light and white balance come first and are cut off at full scale, as on a sensor. Gamma and
  // lift then work on values from 0 to 1 and keep them there.
  double r = Clamp01(c.r * light * p.wb_r);
  double g = Clamp01(c.g * light);
  double b = Clamp01(c.b * light * p.wb_b);
  if (p.gamma != 1) {
    r = std::pow(r, p.gamma);
    g = std::pow(g, p.gamma);
    b = std::pow(b, p.gamma);
  }
  if (p.lift != 0) {
    // The lift is strongest in the shadows and gone at white: with 0.3, 0 becomes 0.3, 0.5 becomes
    // 0.575 and 1 stays 1.
    r = Clamp01(r + p.lift * (1 - r) * (1 - r));
    g = Clamp01(g + p.lift * (1 - g) * (1 - g));
    b = Clamp01(b + p.lift * (1 - b) * (1 - b));
  }
  // Full-range YCbCr as in JPEG files. u and v stay centred on 0 until the return, so that hue can
  // turn them and saturation scale them about grey.
  double y = 255 * (0.299 * r + 0.587 * g + 0.114 * b);
  double u = 255 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
  double v = 255 * (0.5 * r - 0.418688 * g - 0.081312 * b);
  // Contrast pivots on mid-grey: at contrast 2, 178 becomes 228 while 128 stays put.
  y = 128 + (y - 128) * p.contrast + p.brightness;
  double u2 = (u * p.hue_cos - v * p.hue_sin) * p.saturation;
  double v2 = (u * p.hue_sin + v * p.hue_cos) * p.saturation;
  return {Byte(y), Byte(128 + u2), Byte(128 + v2)};
}

// The colours of the scene, by name.
enum Paint {
  kSun,
  kPavement,
  kRoad,
  kGrass,
  kMarking,
  kWindowDark,
  kWindowLit,
  kChartFrame,
  kPost,
  kTramBody,
  kTramRoof,
  kTramGlass,
  kTramStripe,
  kWheel,
  kPatch0,                // six colour patches
  kStep0 = kPatch0 + 6,   // eight grey steps
  kFacade0 = kStep0 + 8,  // six facades
  kPaints = kFacade0 + 6
};

// The first table is indexed by Paint itself, so its entries must keep the order from kSun to
// kWheel.
Rgb PaintColor(int paint) {
  static const Rgb fixed[] = {{1.00, 0.97, 0.85}, {0.58, 0.57, 0.55}, {0.30, 0.30, 0.32}, {0.30, 0.52, 0.24},
                              {0.95, 0.95, 0.90}, {0.20, 0.24, 0.32}, {0.95, 0.85, 0.50}, {0.92, 0.92, 0.92},
                              {0.25, 0.25, 0.27}, {0.80, 0.13, 0.10}, {0.50, 0.50, 0.52}, {0.12, 0.16, 0.20},
                              {0.95, 0.90, 0.75}, {0.08, 0.08, 0.08}};
  static const Rgb patches[] = {{0.80, 0.10, 0.10}, {0.90, 0.85, 0.10}, {0.10, 0.70, 0.20},
                                {0.10, 0.75, 0.80}, {0.10, 0.20, 0.80}, {0.80, 0.15, 0.70}};
  if (paint < kPatch0) return fixed[paint];
  if (paint < kStep0) return patches[paint - kPatch0];
  if (paint < kFacade0) {
    double g = (paint - kStep0) / 7.0;
    return {g, g, g};
  }
  return FacadeColor(paint - kFacade0);
}

// Paints single rows, with later spans covering earlier ones. It borrows the parameters and the
// planes, and the planes must already have their final size.
class RowPainter {
 public:
  RowPainter(const SceneParams& p, Planes* planes) : p_(p), planes_(planes) {
    scale_ = p.height * p.zoom;  // pixels per world unit
    half_ = p.width / 2.0;
    for (int i = 0; i < kPaints; ++i) base_[i] = PaintColor(i);
  }

  void Row(uint32_t y) {
    row_y_ = planes_->y.data() + static_cast<size_t>(y) * planes_->padded_width;
    row_cb_ = planes_->cb.data() + static_cast<size_t>(y) * planes_->chroma_stride();
    row_cr_ = planes_->cr.data() + static_cast<size_t>(y) * planes_->chroma_stride();
    // The world height of the row's centre. At zoom 2 the rows cover only v from 0.25 to 0.75.
    const double v = 0.5 + ((y + 0.5) - p_.height / 2.0) / scale_;
    double light = p_.light;
    if (p_.flicker_amp > 0) {
      // The phase moves on down the picture, since each row is read out a little later than the
      // one above. This gives bands whose light swings between 1 - flicker_amp and 1.
      double c = std::cos(2 * kPi * (p_.flicker_phase + p_.flicker_cycles * (y + 0.5) / p_.height));
      light *= 1 - p_.flicker_amp * (0.5 + 0.5 * c);
    }
    // Processing every paint is costly, so it is redone only when the light changes: once a frame
    // without flicker. The starting value of -1 matches no real light, so the first row fills the
    // palette.
    if (light != palette_light_) {
      for (int i = 0; i < kPaints; ++i) palette_[i] = Process(p_, base_[i], light);
      palette_light_ = light;
    }
    u_left_ = p_.center_u - half_ / scale_;
    // The right edge takes in the padding columns, so they get picture content too.
    u_right_ = p_.center_u + (planes_->padded_width - half_) / scale_;

    if (v < kHorizon) {
      double t = Clamp01(v / kHorizon);
      // The sky changes with every row, so its colour cannot come from the palette.
      Fill(0, planes_->padded_width, Process(p_, {0.45 + 0.35 * t, 0.65 + 0.23 * t, 0.95 + 0.03 * t}, light));
      Sun(v);
      Houses(v);
    } else if (v < 0.68) {
      Fill(0, planes_->padded_width, palette_[kPavement]);
    } else if (v < 0.92) {
      Fill(0, planes_->padded_width, palette_[kRoad]);
      if (v >= 0.795 && v < 0.81) Repeat(0.0, 0.3, 0.15, palette_[kMarking]);
    } else {
      Fill(0, planes_->padded_width, palette_[kGrass]);
    }
    // The chart stands in front of the street, and the tram, drawn after it, passes in front of
    // both.
    Chart(v);
    if (p_.tram) Tram(v);
  }

 private:
  int X(double u) const {
    // Limited to the row while still a double, because converting a double out of int's range is
    // undefined and Fill does no bounds check of its own.
    double x = std::floor((u - p_.center_u) * scale_ + half_ + 0.5);
    if (x < 0) return 0;
    if (x > planes_->padded_width) return static_cast<int>(planes_->padded_width);
    return static_cast<int>(x);
  }

  void Fill(int x0, int x1, Ycc c) {
    if (x1 <= x0) return;
    std::memset(row_y_ + x0, c.y, static_cast<size_t>(x1 - x0));
    // Takes in each chroma sample the span touches: x from 3 up to 6 sets samples 1 and 2. Where
    // two spans share a sample, the later one decides its colour.
    int c0 = x0 / 2, c1 = (x1 + 1) / 2;
    std::memset(row_cb_ + c0, c.cb, static_cast<size_t>(c1 - c0));
    std::memset(row_cr_ + c0, c.cr, static_cast<size_t>(c1 - c0));
  }

  // Spans that share an edge round it to the same column, so they meet without a gap or an
  // overlap.
  void Span(double u0, double u1, Ycc c) {
    if (u1 <= u_left_ || u0 >= u_right_) return;
    Fill(X(u0), X(u1), c);
  }

  // Spans [origin + k*period, origin + k*period + width) across the view.
  void Repeat(double origin, double period, double width, Ycc c) {
    // Starts at or just before the first span that can reach the left edge; Span drops it if it is
    // out of view.
    double k0 = std::floor((u_left_ - origin - width) / period);
    for (double k = k0;; ++k) {
      double u = origin + k * period;
      if (u >= u_right_) break;
      Span(u, u + width, c);
    }
  }

  void Sun(double v) {
    const double vc = 0.14, uc = 0.55, r = 0.06;
    double dv = v - vc;
    if (std::fabs(dv) >= r) return;
    // Half the width of the disc at this height.
    double du = std::sqrt(r * r - dv * dv);
    Span(uc - du, uc + du, palette_[kSun]);
  }

  void Houses(double v) {
    const std::vector<Building>& houses = Buildings();
    for (size_t i = 0; i < houses.size(); ++i) {
      const Building& b = houses[i];
      if (v < b.top || b.u1 <= u_left_ || b.u0 >= u_right_) continue;
      Span(b.u0, b.u1, palette_[kFacade0 + i % 6]);
      // Windows start 0.03 below the roof and repeat every 0.06, glass in the upper half and wall
      // in the lower. At 0.10 below the roof dv is 0.07, which is 0.01 into floor 1, so glass is
      // drawn.
      double dv = v - b.top - 0.03;
      if (dv < 0 || v > kHorizon - 0.06) continue;
      int floor_no = static_cast<int>(dv / 0.06);
      if (dv - floor_no * 0.06 >= 0.03) continue;
      int column = 0;
      for (double u = b.u0 + 0.02; u + 0.025 < b.u1 - 0.01; u += 0.05, ++column) {
        // Hashing house, floor and column keeps the same windows lit in every row and frame. The
        // top four bits give 0 to 15, and the six multiples of 3 among them are lit.
        uint32_t h = static_cast<uint32_t>(i * 7919 + floor_no * 104729 + column * 13);
        h = (h ^ (h >> 7)) * 2654435761u;
        Span(u, u + 0.025, palette_[(h >> 28) % 3 == 0 ? kWindowLit : kWindowDark]);
      }
    }
  }

  void Chart(double v) {
    if (v >= 0.44 && v < 0.58) {
      Span(-0.42, 0.42, palette_[kChartFrame]);
      if (v >= 0.455 && v < 0.52) {
        // Six patches of 0.12 and eight steps of 0.09 both span -0.36 to 0.36, inside the frame.
        for (int i = 0; i < 6; ++i) Span(-0.36 + i * 0.12, -0.36 + (i + 1) * 0.12, palette_[kPatch0 + i]);
      } else if (v >= 0.525 && v < 0.565) {
        for (int i = 0; i < 8; ++i) Span(-0.36 + i * 0.09, -0.36 + (i + 1) * 0.09, palette_[kStep0 + i]);
      }
    } else if (v >= 0.58 && v < 0.66) {
      Span(-0.40, -0.38, palette_[kPost]);
      Span(0.38, 0.40, palette_[kPost]);
    }
  }

  void Tram(double v) {
    const double u0 = p_.tram_u, u1 = p_.tram_u + kTramLength;
    if (v >= 0.38 && v < 0.40) {
      Span(u0 + 0.02, u1 - 0.02, palette_[kTramRoof]);
    } else if (v >= 0.40 && v < 0.78) {
      Span(u0, u1, palette_[kTramBody]);
      if (v >= 0.45 && v < 0.58) {
        for (double u = u0 + 0.05; u + 0.09 <= u1 - 0.03; u += 0.13) Span(u, u + 0.09, palette_[kTramGlass]);
      } else if (v >= 0.63 && v < 0.66) {
        Span(u0, u1, palette_[kTramStripe]);
      }
    } else if (v >= 0.78 && v < 0.81) {
      // Four wheels fit, starting 0.15, 0.55, 0.95 and 1.35 from the left end.
      for (double u = u0 + 0.15; u + 0.12 <= u1; u += 0.4) Span(u, u + 0.12, palette_[kWheel]);
    }
  }

  const SceneParams& p_;
  Planes* planes_;
  double scale_ = 1, half_ = 0;
  double u_left_ = 0, u_right_ = 0;
  uint8_t* row_y_ = nullptr;
  uint8_t* row_cb_ = nullptr;
  uint8_t* row_cr_ = nullptr;
  Rgb base_[kPaints];
  Ycc palette_[kPaints];
  double palette_light_ = -1;
};

// Adds noise to brightness only, evenly spread from -noise to +noise: noise 3 gives a span of 7
// and offsets from -3 to 3. Each row starts from its own seed, so its grain does not depend on the
// other rows.
void AddGrain(const SceneParams& p, Planes* planes) {
  const int span = 2 * p.noise + 1;
  for (uint32_t y = 0; y < planes->padded_height; ++y) {
    uint64_t s = p.noise_seed * 0x9E3779B97F4A7C15ull + (y + 1) * 0xBF58476D1CE4E5B9ull;
    uint8_t* row = planes->y.data() + static_cast<size_t>(y) * planes->padded_width;
    for (uint32_t x = 0; x < planes->padded_width; ++x) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      int v = row[x] + static_cast<int>((s >> 33) % static_cast<uint64_t>(span)) - p.noise;
      row[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// A feature's value as a share of its range away from its default, or nothing when the
// camera has no such feature (or it is in error).
struct Reading {
  bool present = false;
  int32_t value = 0, def = 0, min = 0, max = 0;
  double Offset() const {
    // The subtraction is done in doubles because max - min can overflow an int32_t. An empty range
    // counts as no offset.
    return max > min ? (static_cast<double>(value) - def) / (static_cast<double>(max) - min) : 0;
  }
  // value / default, for features whose default is the neutral point of a scale.
  double Ratio() const {
    // Without a positive default the offset is turned into a factor instead: 0 gives 1, and half
    // the range above the default gives about 2.8.
    return def > 0 ? std::max(0.0, static_cast<double>(value)) / def : std::exp2(3 * Offset());
  }
};

// values is matched to the features by position, so both must keep the same order.
Reading Read(const Profile& profile, const std::vector<int32_t>& values, uint32_t id) {
  for (size_t i = 0; i < profile.features.size() && i < values.size(); ++i) {
    const FeatureDef& f = profile.features[i];
    if (f.id != id || (f.flags & 1) != 0) continue;
    return {true, values[i], f.def, f.min, f.max};
  }
  return {};
}

}  // namespace

bool SceneMoving(const Profile& profile, uint64_t frame, double frame_seconds) {
  const double cycle = (profile.still_ms + profile.motion_ms) / 1000.0;
  // Returning here also covers a profile with both stretches at 0, whose cycle of 0 must not reach
  // fmod.
  if (profile.motion_ms == 0) return false;
  if (profile.still_ms == 0) return true;
  // With the default stretches the cycle is 7 s: at 30 frames a second frame 60 (2 s) is still and
  // frame 100 (3.3 s) is moving.
  const double t = std::fmod(frame * frame_seconds, cycle);
  return t >= profile.still_ms / 1000.0;
}

SceneParams ComputeScene(const Profile& profile, const std::vector<int32_t>& values, uint32_t width,
                         uint32_t height, uint64_t frame, double frame_seconds) {
  SceneParams p;
  p.width = width;
  p.height = height;
  auto get = [&](uint32_t id) { return Read(profile, values, id); };

  if (Reading privacy = get(kPrivacy); privacy.present && privacy.value != 0) {
    p.privacy = true;
    return p;  // a closed shutter: black, whatever else is set
  }

  // Tram.
  if (SceneMoving(profile, frame, frame_seconds)) {
    const double cycle = (profile.still_ms + profile.motion_ms) / 1000.0;
    const double t = std::fmod(frame * frame_seconds, cycle) - profile.still_ms / 1000.0;
    // motion_ms is not 0 here, as SceneMoving returned true. By default, frame 150 at 30 frames a
    // second is 2 s into the 4 s, so share is 0.5 and tram_u is -0.8, which centres the tram on 0.
    const double share = t / (profile.motion_ms / 1000.0);
    p.tram = true;
    p.tram_u = kTramStart + (kTramEnd - kTramStart) * share;
  }

  // View.
  if (Reading zoom = get(kZoom); zoom.present) p.zoom = std::clamp(zoom.Ratio(), 0.5, 16.0);
  if (Reading pan = get(kPanTilt); pan.present) {
    // Pan counts 3600 to the degree: 54000 above the default is 15 degrees, a quarter of the field
    // of view, and moves the centre by a third of a unit.
    p.center_u = (static_cast<double>(pan.value) - pan.def) / 3600.0 * (4.0 / 3.0) / kDegreesAcross;
  }

  // Light reaching the sensor: exposure (when set by hand) and gain.
  Reading ae = get(kAutoExposureMode);
  // The exposure time counts in modes 1 and 4 or when there is no mode feature; in other modes it
  // is ignored.
  const bool manual_exposure = !ae.present || ae.value == 1 || ae.value == 4;
  if (Reading exposure = get(kExposureTime); exposure.present && manual_exposure) {
    // The square root softens the effect: four times the default exposure doubles the light.
    p.light *= std::clamp(std::sqrt(exposure.Ratio()), 0.05, 8.0);
  }
  if (Reading gain = get(kGain); gain.present) {
    // Gain halfway up its range from the default doubles the light and brings noise of 15. Gain
    // below the default darkens without adding noise.
    p.light *= std::exp2(2 * gain.Offset());
    if (gain.Offset() > 0) p.noise = static_cast<int>(30 * gain.Offset() + 0.5);
  }
  // The seed follows the frame number, so the grain differs from frame to frame yet can be
  // repeated.
  p.noise_seed = p.noise > 0 ? frame + 1 : 0;

  // White balance: the scene is lit at the default temperature.
  Reading wb_auto = get(kWhiteBalanceTempAuto);
  if (Reading wb = get(kWhiteBalanceTemp);
      wb.present && !(wb_auto.present && wb_auto.value != 0) && wb.def > 0) {
    // A higher setting warms the picture: twice the default gives red about 1.74 and blue about
    // 0.57. The floor of 1 keeps the ratio above 0, where the negative power below would be
    // infinite.
    double ratio = std::max(1.0, static_cast<double>(wb.value)) / wb.def;
    p.wb_r = std::pow(ratio, 0.8);
    p.wb_b = std::pow(ratio, -0.8);
  }
  if (Reading gamma = get(kGamma); gamma.present && gamma.value > 0 && gamma.def > 0) {
    // A setting above the default brightens the mid-tones: twice the default gives an exponent of
    // 0.5, which turns 0.25 into 0.5.
    p.gamma = static_cast<double>(gamma.def) / gamma.value;
  }
  if (Reading backlight = get(kBacklightCompensation); backlight.present) p.lift = 0.3 * backlight.Offset();
  if (Reading contrast = get(kContrast); contrast.present) p.contrast = contrast.Ratio();
  if (Reading brightness = get(kBrightness); brightness.present) p.brightness = 160 * brightness.Offset();
  if (Reading saturation = get(kSaturation); saturation.present) p.saturation = saturation.Ratio();
  if (Reading hue = get(kHue); hue.present) {
    // Hue is in hundredths of a degree, turned into radians here.
    double a = (static_cast<double>(hue.value) - hue.def) / 100.0 * kPi / 180.0;
    p.hue_cos = std::cos(a);
    p.hue_sin = std::sin(a);
  }

  // Lights flicker at twice the mains frequency; the camera cancels it only when set to the mains.
  if (Reading power = get(kPowerLineFrequency); power.present) {
    const bool matched = (power.value == 1 && profile.mains_hz == 50) ||
                         (power.value == 2 && profile.mains_hz == 60) || power.value == 3;
    if (!matched) {
      const double flicker_hz = 2.0 * profile.mains_hz;
      // Reading out the rows takes the whole frame time but at most 1/30 s. With 50 Hz mains that
      // is 100 flickers a second and about 3.3 bands down the picture.
      const double readout = std::min(frame_seconds, 1.0 / 30);
      p.flicker_amp = power.value == 0 ? 0.22 : 0.15;
      double phase = flicker_hz * (frame * frame_seconds);
      // Only the fraction of a cycle matters. At 50 Hz and 30 frames a second, frame 1 starts at
      // about 0.33, so the bands drift from frame to frame.
      p.flicker_phase = phase - std::floor(phase);
      p.flicker_cycles = flicker_hz * readout;
    }
  }
  return p;
}

void RenderScene(const SceneParams& p, Planes* planes) {
  // This comes first because the painter works with the padded sizes and row pointers of the
  // planes.
  planes->Resize(p.width, p.height);
  if (p.privacy) {
    std::memset(planes->y.data(), 0, planes->y.size());
    std::memset(planes->cb.data(), 128, planes->cb.size());
    std::memset(planes->cr.data(), 128, planes->cr.size());
    return;
  }
  RowPainter painter(p, planes);
  // The padding rows are painted as well, so the blocks at the bottom edge hold picture content.
  for (uint32_t y = 0; y < planes->padded_height; ++y) painter.Row(y);
  if (p.noise > 0) AddGrain(p, planes);
}

}  // namespace simcam
