/*
 * Supports worker tests with a Qt application on the offscreen platform, a polling wait and a
 * replaceable class behind CLSID_ImagingFactory. The application lives from SetUp to TearDown. A
 * fake stays registered until UseRealImaging registers the library again.
 */
#include "tests/pipeline/worker_test_support.h"

#include <stdlib.h>

#include <QGuiApplication>

#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"

namespace workertest {

struct GuiApplication::App {
  // QGuiApplication keeps references to argc and argv, so they are declared before it and
  // destroyed after it.
  int argc = 1;
  char name[12] = "test_worker";
  char* argv[2] = {name, nullptr};
  QGuiApplication app{argc, argv};
};

void GuiApplication::SetUp() {
  // The 0 keeps a platform already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  app_ = new App;
  HDC dc = platform::CreateSurfaceDC(100, 20);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, nullptr, u"Ocularo", 7, nullptr);
  platform::DeleteSurfaceDC(dc);
}

void GuiApplication::TearDown() { delete app_; }

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 2) {
    if (done()) return true;
    Sleep(2);
  }
  // One last check after the final sleep; with a limit of 0 this is the only one.
  return done();
}

void UseFakeImaging(IImagingFactory* real, std::shared_ptr<fakeimaging::Script> script,
                    std::shared_ptr<fakeimaging::Calls> calls) {
  // The lambda holds real as a bare pointer, so the caller's reference must last while this class
  // is registered.
  platform::RegisterComClass(CLSID_ImagingFactory,
                             [real, script, calls](REFIID iid, void** object) -> HRESULT {
                               real->AddRef();
                               IImagingFactory* factory = fakeimaging::NewFactoryOver(real, script, calls);
                               HRESULT hr = factory->QueryInterface(iid, object);
                               factory->Release();
                               return hr;
                             });
}

void UseRealImaging() { platform::RegisterImagingLibrary(); }

}  // namespace workertest
