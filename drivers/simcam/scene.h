#pragma once
// The simulated camera's scene: a street with houses, a colour chart and a grey wedge, the sun,
// and now and then a tram passing. Stretches of stillness (identical frames) alternate with
// stretches of motion. The picture follows the camera's features: brightness, contrast, hue,
// saturation, gamma, white balance, backlight compensation, gain (brighter and grainy), exposure,
// zoom, pan, privacy, and the power-line setting (rolling bands when it does not match the mains).
//
// Rendering is cheap: every row is a handful of constant-colour spans filled straight into
// Y, Cb and Cr planes at 4:2:2, ready for the JPEG encoder's raw-data input.

#include <cstdint>
#include <vector>

#include "../internal.h"  // stops program code
#include "drivers/simcam/profile.h"

namespace simcam {

// Y, Cb, Cr planes; Cb and Cr at half the width. Padded to whole 16x8 blocks.
struct Planes {
  uint32_t width = 0;  // picture size
  uint32_t height = 0;
  uint32_t padded_width = 0;   // a multiple of 16: the Y stride
  uint32_t padded_height = 0;  // a multiple of 8
  std::vector<uint8_t> y, cb, cr;

  void Resize(uint32_t w, uint32_t h);
  uint32_t chroma_stride() const { return padded_width / 2; }
};

// Everything that decides the pixels of one picture. Two equal parameter sets give equal pictures.
struct SceneParams {
  uint32_t width = 0;
  uint32_t height = 0;
  // View: world units are view heights at zoom 1; u grows to the right.
  double zoom = 1;
  double center_u = 0;
  double tram_u = 0;  // left end of the tram
  bool tram = false;  // the tram is in the street
  // Colour pipeline.
  bool privacy = false;
  double light = 1;  // exposure and gain
  double wb_r = 1, wb_b = 1;
  double gamma = 1;  // exponent on the 0..1 colour
  double lift = 0;   // backlight compensation: shadows lifted (or sunk)
  double contrast = 1;
  double brightness = 0;  // levels added to Y
  double saturation = 1;
  double hue_cos = 1, hue_sin = 0;
  // Power-line flicker: bands rolling down the picture.
  double flicker_amp = 0;
  double flicker_phase = 0;
  double flicker_cycles = 0;  // bands per picture height
  // Sensor grain.
  int noise = 0;  // +- levels on Y
  uint64_t noise_seed = 0;

  bool operator==(const SceneParams&) const = default;
};

// The scene at a frame number: frame_seconds is the time between two frames.
// values[i] is the current value of profile.features[i].
SceneParams ComputeScene(const Profile& profile, const std::vector<int32_t>& values, uint32_t width,
                         uint32_t height, uint64_t frame, double frame_seconds);

// True when the tram is passing at that frame.
bool SceneMoving(const Profile& profile, uint64_t frame, double frame_seconds);

void RenderScene(const SceneParams& params, Planes* planes);

}  // namespace simcam
