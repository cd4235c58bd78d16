#pragma once
// What the stream worker's tests share: the GUI application text needs, waiting for a state,
// and the fake imaging library behind CLSID_ImagingFactory (the worker makes its factory with
// CoCreateInstance).

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/pipeline/fake_imaging.h"

namespace workertest {

// Text is drawn with the system font, which needs a GUI application (on the offscreen
// platform). As in the program, the user-interface thread draws text first (the font is set up
// there). Each test program adds one with ::testing::AddGlobalTestEnvironment.
class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  struct App;
  App* app_ = nullptr;
};

// True once done() is; false if it is not within the limit.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 10000);

// Registers a fake factory over real (a reference of the caller's, which stays the caller's) as
// CLSID_ImagingFactory, with the script and the call record given. UseRealImaging() puts the
// real library back.
void UseFakeImaging(IImagingFactory* real, std::shared_ptr<fakeimaging::Script> script,
                    std::shared_ptr<fakeimaging::Calls> calls);
void UseRealImaging();

}  // namespace workertest
