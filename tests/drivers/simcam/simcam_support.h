#pragma once
// Helpers for the camera drivers' tests (the simulated camera, the V4L2 camera): requests as the
// program sends them, a stream driven as the worker drives it, and measures of the pictures the
// simulated camera sends. JPEG data and its reference decode come from tests/support.

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/kit/wire.h"
#include "drivers/simcam/simcam.h"
#include "tests/drivers/kit/driver_requests.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/temp_folder.h"

namespace simcam_test {

using testsupport::Bytes;

// The requests of every driver's tests.
using kit_test::Call;
using kit_test::FormatRequest;
using kit_test::FrameRequest;
using kit_test::GetFeature;
using kit_test::Lent;
using kit_test::SetFeature;
using kit_test::SetRequest;
using kit_test::StartRequest;
using kit_test::Stream;
using kit_test::U32;

using testsupport::Complete;
using testsupport::HeaderMarkers;
using testsupport::Marker;
using testsupport::Picture;
using testsupport::PixelOrder;
using testsupport::ReferenceDecode;
using testsupport::StandardDht;

// A plain JFIF JPEG of a test picture (own Huffman tables), for recordings.
Bytes EncodeTestJpeg(int width, int height, int seed, int restart_interval = 0);

// Luma of pixel i of a red-green-blue picture; its mean over the picture, and the share of
// pixels whose luma moved by more than 18.
double PixelLuma(const Picture& p, size_t i);
double MeanLuma(const Picture& p);
double ChangedShare(const Picture& a, const Picture& b);

// A path named after the running test and name, in a folder of the test program's own that
// goes when the program ends.
std::string TempPath(const std::string& name);
using testsupport::WriteBytes;

}  // namespace simcam_test
