// Resident memory of a long stream: the stream worker decodes, draws and compares 640x480 frames
// from the simulated camera as fast as they come (a recording of the moving scene, replayed);
// the resident size after 100 frames and after 10,000 is printed. Exit status 1 when it grew by
// more than 2 MB.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QGuiApplication>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "drivers/simcam/simcam.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/stream.h"
#include "platform/com.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"
#include "platform/kernel.h"

namespace {

long ResidentKiB() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const uint64_t kLast = argc > 1 ? strtoull(argv[1], nullptr, 10) : 10000;
  platform::RegisterImagingLibrary();

  // Sixty frames of the scene with the tram passing, as a recording the camera replays unpaced.
  std::shared_ptr<simcam::SimCam> scene = simcam::MakeDefaultSimCam();
  char path[] = "/tmp/ocularo-memcheck-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    for (uint64_t n = 100; n < 160; ++n) {
      std::vector<uint8_t> frame = scene->RenderFrame(MakeFormatSelector(1, 5), 333333, n);
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
  }
  std::string error;
  std::shared_ptr<simcam::SimCam> camera =
      simcam::MakeSimCamFromJson(std::string(R"({"replay": ")") + path + R"(", "free_run": true})", &error);
  if (!camera) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  platform::RegisterDevice(u"CAM1:", camera);
  CameraDevice* dev = OpenCamera(u"CAM1:");
  HDC dc = platform::CreateSurfaceDC(660, 520);
  SetMotionFlag(dev, TRUE);
  StartStream(dev, dc, RECT{5, 5, 0, 0}, 1, 1, STREAM_INTERVAL_NONE);

  long after_100 = 0;
  uint64_t seen = 0;
  while ((seen = camera->counters().frames_lent) < kLast) {
    // The simulated camera logs every request for tests to read (about 80 bytes each): that log
    // is not the program's, so it is emptied as the stream goes.
    camera->ClearRequests();
    if (after_100 == 0 && seen >= 100) after_100 = ResidentKiB();
    Sleep(seen < 100 ? 1 : 20);
  }
  const long after_last = ResidentKiB();
  StopStream(dev);
  CloseCamera(dev);
  platform::UnregisterDevice(u"CAM1:");
  platform::DeleteSurfaceDC(dc);
  unlink(path);

  const long growth = after_last - after_100;
  printf("resident after 100 frames: %ld KiB\n", after_100);
  printf("resident after %llu frames: %ld KiB\n", static_cast<unsigned long long>(kLast), after_last);
  printf("growth: %ld KiB (limit 2048 KiB)\n", growth);
  return growth > 2048 ? 1 : 0;
}
