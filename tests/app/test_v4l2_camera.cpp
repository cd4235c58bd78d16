// The whole program on a V4L2 camera (the fake V4L2 device with the uvc-vm kit's camera, as
// uvcvideo answers): start-up, the size and rate menus, frames painted, the settings dialog on
// the device's controls, a still at each size, unplugging during a stream, and a second
// program holding the device.

#include <gtest/gtest.h>

#include <QSlider>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "camera/camera.h"
#include "dialogs/settings.h"
#include "drivers/v4l2/camera.h"
#include "entry/install.h"
#include "pipeline/frame_decode.h"
#include "pipeline/imaging_factory.h"
#include "pipeline/jpeg_prefix.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "platform/imaging/surface.h"
#include "platform/windows.h"
#include "resources/resource.h"
#include "tests/app/app_harness.h"
#include "tests/dialogs/dialog_harness.h"
#include "tests/support/fake_v4l2.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

using apptest::ShownPicture;
using fakev4l2::Bytes;
// SetUp writes this same path inside its setting string, so the two must be changed together or
// the program would look for a node the fake does not have.
constexpr char kNode[] = "/dev/video0";

// SendMessageW returns only after the window has handled the command, so a test can look at the
// result on its next line. The high word 0 is what a menu choice carries.
LRESULT Command(HWND hwnd, WORD id) { return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// One camera-shaped frame for each size, sent again and again (the picture stands still).
fakev4l2::FrameSource StillScene() {
  // The returned source ignores the frame number it is given and asks for number 0 each time. With
  // an unchanging picture, whatever frame is on the window can be compared with one expected
  // decoding.
  fakev4l2::FrameSource frames = fakev4l2::CameraFrames();
  return [frames](uint32_t fourcc, uint32_t w, uint32_t h, uint64_t) { return frames(fourcc, w, h, 0); };
}

class V4l2Program : public ::testing::Test {
 protected:
  // The camera is added to the fake before the driver is installed on it. The driver gets the same
  // shared fake_ the test holds, so what the program does to the device can be read back through
  // fake_.
  void SetUp() override {
    fakev4l2::CameraDef def = fakev4l2::KitCamera();
    def.frames = StillScene();
    fake_->AddCamera(kNode, def);
    std::string error;
    ASSERT_TRUE(InstallCameraFromSetting("v4l2:/dev/video0", &error, nullptr, nullptr, fake_)) << error;
  }
  // The devices are cleared before the counts are read, so a handle or mapping still there counts
  // as a leak. A handle opened by the test itself counts too, and must be closed in the test's
  // body.
  void TearDown() override {
    platform::ClearDevices();
    EXPECT_EQ(fake_->OpenHandles(), 0u) << "the program closed the camera";
    EXPECT_EQ(fake_->Mappings(), 0u);
  }
  // Waits until the camera has handed out n more frames.
  bool WaitForFrames(uint64_t n) {
    // The target is counted from the moment of the call: with 5 frames already handed out and n =
    // 2, it waits for the 7th. A frame handed out is not yet a frame painted, so a test that needs
    // the picture has to wait for that separately.
    const uint64_t target = fake_->FramesDequeued(kNode) + n;
    return apptest::WaitFor([&] { return fake_->FramesDequeued(kNode) >= target; });
  }
  // The frame of a size the camera sends.
  Bytes Frame(uint32_t w, uint32_t h) { return StillScene()(V4L2_PIX_FMT_MJPEG, w, h, 0); }

  std::shared_ptr<fakev4l2::FakeDevices> fake_ = std::make_shared<fakev4l2::FakeDevices>();
};

// The frame as the program decodes it, BGR rows.
std::vector<uint8_t> Decoded(const Bytes& frame, int w, int h) {
  // Stays empty when a step fails, so the caller must check for an empty result before using it as
  // an expected picture.
  std::vector<uint8_t> rows;
  platform::RegisterImagingLibrary();
  if (InitImaging(nullptr) != 0) return rows;
  IBitmapImage* bitmap = nullptr;
  FrameInfo info{};
  if (DecodeFrame(frame.data(), static_cast<DWORD>(frame.size()), &bitmap, &info) >= 0 && bitmap != nullptr) {
    RECT all = {0, 0, w, h};
    BitmapData data{};
    if (bitmap->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &data) == S_OK) {
      for (int y = 0; y < h; ++y) {
        // Each row is found through Stride, which may be larger than the picture's own bytes, and
        // only w * 3 bytes are copied. For 160 x 120 that gives 480 bytes a row and 57600 in all,
        // with no padding. The signed cast keeps the sum right for a negative Stride too.
        const auto* row = static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
        rows.insert(rows.end(), row, row + w * 3);
      }
      bitmap->UnlockBits(&data);
    }
  }
  // The bitmap goes before ReleaseImaging, since it came from the library that call lets go. It is
  // also released when LockBits fails.
  if (bitmap != nullptr) bitmap->Release();
  ReleaseImaging();
  return rows;
}

TEST_F(V4l2Program, StartsAndPaintsTheCamerasFrames) {
  // Decoded before RunApp, so that this use of the imaging library has ended before the program
  // starts.
  const std::vector<uint8_t> expected = Decoded(Frame(160, 120), 160, 120);
  ASSERT_FALSE(expected.empty());
  // An ASSERT inside the callback leaves only the callback, not the test. If one fails there, this
  // stays empty and the comparison after the run fails as well.
  std::vector<uint8_t> shown;
  apptest::AppResult run = apptest::RunApp(u"2", [&](HWND) {
    ASSERT_TRUE(WaitForFrames(3));
    EXPECT_TRUE(fake_->Streaming(kNode));
    EXPECT_EQ(fake_->CurrentFormat(kNode).width, 160u) << "frame size 2 from the command line";
    // Polled, because the frames counted above may have been handed out but not painted yet.
    ASSERT_TRUE(apptest::WaitFor([&] { return ShownPicture(160, 120) == expected; }));
    shown = ShownPicture(160, 120);
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_TRUE(shown == expected) << "the device's frame, decoded, at (5, 25)";
  EXPECT_FALSE(fake_->Streaming(kNode)) << "stopped at the close";
}

TEST_F(V4l2Program, TheSizeAndRateMenusAreTheDevicesAndChoosingStreamsSo) {
  apptest::AppResult run = apptest::RunApp(u"", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForFrames(2));
    ASSERT_TRUE(apptest::OpenCameraMenu(hwnd));
    HMENU camera = apptest::CameraMenu(hwnd);
    // Submenus are taken by position from 0, so the sizes are the fourth entry of the camera menu
    // and the rates the fifth.
    HMENU sizes = GetSubMenu(camera, 3);
    HMENU rates = GetSubMenu(camera, 4);
    ASSERT_EQ(GetMenuItemCount(sizes), 2);
    EXPECT_EQ(apptest::MenuText(sizes, 0), u"&1  640 x 480");
    EXPECT_EQ(apptest::MenuText(sizes, 1), u"&2  160 x 120");
    EXPECT_TRUE(apptest::IsChecked(sizes, 0));
    ASSERT_EQ(GetMenuItemCount(rates), 2);
    EXPECT_EQ(apptest::MenuText(rates, 0), u"30 fps");
    EXPECT_EQ(apptest::MenuText(rates, 1), u"15 fps");
    EXPECT_EQ(fake_->CurrentInterval(kNode), 333333u) << "rate index 3 is none: the device's own";

    // Size commands count from 200 and rate commands from 400 in menu order: 201 is the second
    // size, and 402 below is the third rate.
    Command(hwnd, 201);  // 160 x 120
    ASSERT_TRUE(WaitForFrames(2));
    EXPECT_EQ(fake_->CurrentFormat(kNode).width, 160u);
    // The rates belong to the chosen size, so the menu is opened again before they are counted.
    // The handle taken earlier is used again, which needs the program to refill the same submenu
    // and not replace it.
    ASSERT_TRUE(apptest::OpenCameraMenu(hwnd));
    ASSERT_EQ(GetMenuItemCount(rates), 3) << "the stepwise range's three points";
    EXPECT_EQ(apptest::MenuText(rates, 2), u"10 fps");
    Command(hwnd, 402);
    ASSERT_TRUE(WaitForFrames(2));
    // The three rates are multiples of one step: 333333 for 30 fps, 666666 for 15 and 999999 for
    // 10.
    EXPECT_EQ(fake_->CurrentInterval(kNode), 999999u);
    Command(hwnd, 401);
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(fake_->CurrentInterval(kNode), 666666u);
  });
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(V4l2Program, TheSettingsDialogListsTheDevicesControlsAndSetsThem) {
  std::string printed;
  apptest::AppResult run = apptest::RunApp(u"2", [&](HWND hwnd) {
    Command(hwnd, IDM_SETTINGS);
    // Read straight after the command, which works because the command returns while the dialog
    // stays open.
    HWND dialog = g_hwndSettings;
    ASSERT_NE(dialog, nullptr);
    // The order matters beyond this comparison: the row numbers clicked below are positions in
    // this list, 3 for the gain, 5 for the auto exposure and 6 for the exposure time.
    const std::vector<std::u16string> names = {
        u"Brightness",           u"Contrast",           u"Saturation",         u"Gain",
        u"Power Line Frequency", u"Auto-Exposure Mode", u"Exposure Time (Abs)"};
    EXPECT_EQ(dialogs_test::ListLines(dialog, IDC_FEATURE_LIST), names);
    EXPECT_EQ(dialogs_test::ItemText(dialog, IDC_MIN_TEXT), u"Minimum\r\n-64");
    EXPECT_EQ(dialogs_test::ItemText(dialog, IDC_MAX_TEXT), u"Maximum\r\n64");
    EXPECT_EQ(dialogs_test::ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n0");
    auto* slider = dialogs_test::WidgetOfItem<QSlider>(dialog, IDC_SLIDER);
    ASSERT_NE(slider, nullptr);

    dialogs_test::PressKey(slider, Qt::Key_End);
    EXPECT_EQ(fake_->ControlValue(kNode, V4L2_CID_BRIGHTNESS), 64);
    EXPECT_EQ(dialogs_test::ItemText(dialog, IDC_CUR_TEXT), u"Currently\r\n64");

    dialogs_test::ClickListRow(dialog, IDC_FEATURE_LIST, 3);  // gain, step 4
    dialogs_test::PressKey(slider, Qt::Key_PageDown);
    // The value a page step reaches is not fixed here. The test asks only that the device holds a
    // multiple of 4 and that the dialog shows the device's value, not the slider's.
    const int32_t gain = fake_->ControlValue(kNode, V4L2_CID_GAIN);
    EXPECT_EQ(gain % 4, 0) << "the device rounded it to its step";
    EXPECT_EQ(dialogs_test::ItemText(dialog, IDC_CUR_TEXT),
              u"Currently\r\n" + apptest::U16(std::to_string(gain)));

    // The program's diagnostic lines are read from the standard output: nothing is checked
    // while it is captured.
    fflush(stdout);
    testing::internal::CaptureStdout();
    dialogs_test::ClickListRow(dialog, IDC_FEATURE_LIST, 6);  // exposure, inactive
    const std::u16string exposure_min = dialogs_test::ItemText(dialog, IDC_MIN_TEXT);
    // The device refuses this one, so its value stays at 250 and the dialog must show that and not
    // the slider's end.
    dialogs_test::PressKey(slider, Qt::Key_End);
    const int32_t exposure = fake_->ControlValue(kNode, V4L2_CID_EXPOSURE_ABSOLUTE);
    const std::u16string exposure_now = dialogs_test::ItemText(dialog, IDC_CUR_TEXT);
    dialogs_test::ClickListRow(dialog, IDC_FEATURE_LIST, 5);  // auto exposure: 0..3, items 1 and 3
    // Home asks for 0, but the menu has only items 1 and 3. The set is refused and the mode stays
    // at 3.
    dialogs_test::PressKey(slider, Qt::Key_Home);
    const int32_t mode = fake_->ControlValue(kNode, V4L2_CID_EXPOSURE_AUTO);
    fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exposure_min, u"Minimum\r\n3");
    EXPECT_EQ(exposure, 250);
    EXPECT_EQ(exposure_now, u"Currently\r\n250") << "what the device still has";
    EXPECT_EQ(mode, 3) << "item 0 is missing";
    DestroyWindow(dialog);
  });
  EXPECT_EQ(run.exit_code, 0);
  // Both refusals must have been printed: 5 is ERROR_ACCESS_DENIED and 87 is
  // ERROR_INVALID_PARAMETER.
  EXPECT_NE(printed.find("Error calling SetFeatureSetting rc 5\r\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Error calling SetFeatureSetting rc 87\r\n"), std::string::npos) << printed;
}

TEST_F(V4l2Program, AStillAtEachSizeWhileTheStreamRuns) {
  testsupport::TempFolder folder;
  // In the order of the dialog's format list, since the loop's row picks both the list line and
  // the expected size.
  const uint32_t sizes[][2] = {{640, 480}, {160, 120}};
  apptest::AppResult run = apptest::RunApp(u"2", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForFrames(2));
    for (int row = 0; row < 2; ++row) {
      const std::string path = folder.Path("still" + std::to_string(row) + ".jpg");
      // Set up before the command is sent, because the dialog opens and is answered while Command
      // is still running. By the time Command returns, the file can be read.
      apptest::WhenShown(u"Capture Still Image", [&, row, path](HWND dialog) {
        dialogs_test::ClickListRow(dialog, IDC_FORMAT_LIST, row);
        dialogs_test::TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
        dialogs_test::ClickButton(dialog, IDOK);
      });
      Command(hwnd, IDM_GET_STILL);
      // The file: the program's head, then the frame after its first segment.
      const Bytes file = testsupport::ReadBytes(path);
      EXPECT_EQ(file, testsupport::Complete(Frame(sizes[row][0], sizes[row][1]))) << row;
      testsupport::Picture picture;
      ASSERT_TRUE(testsupport::ReferenceDecode(file, testsupport::PixelOrder::kRgb, &picture)) << row;
      EXPECT_EQ(picture.width, static_cast<int>(sizes[row][0]));
      EXPECT_TRUE(fake_->Streaming(kNode)) << "the stream goes on";
      EXPECT_EQ(fake_->CurrentFormat(kNode).width, 160u) << "at its own size";
      // Two more frames show that the stream still delivers after the still, which the streaming
      // flag alone would not prove.
      ASSERT_TRUE(WaitForFrames(2));
    }
  });
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.boxes.size(), 2u);
  EXPECT_EQ(run.boxes[0].text, u"Image file created");
  EXPECT_EQ(run.boxes[1].text, u"Image file created");
}

TEST_F(V4l2Program, UnpluggingEndsTheStreamAndStartingAgainAfterPluggingInStreams) {
  apptest::AppResult run = apptest::RunApp(u"2", [&](HWND hwnd) {
    ASSERT_TRUE(WaitForFrames(2));
    fake_->Unplug(kNode);
    // The test sends no stop: the worker has to notice the lost device and clear fStreaming
    // itself.
    ASSERT_TRUE(apptest::WaitFor([] { return !g_pCamera->fStreaming.load(); })) << "the worker ended";
    EXPECT_NE(ShownPicture(160, 120), std::vector<uint8_t>()) << "the window stays";
    fake_->Replug(kNode);
    Command(hwnd, IDM_START_STREAM);
    ASSERT_TRUE(apptest::WaitFor([&] { return fake_->FramesDequeued(kNode) >= 2; }))
        << "the camera plugged in again";
    EXPECT_TRUE(g_pCamera->fStreaming.load());
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.boxes.empty()) << "the program says nothing of an ended stream";
}

TEST_F(V4l2Program, ACameraHeldByAnotherProgramShowsBusy) {
  const int other = fake_->Open(kNode, 0);
  // V4L2 lets several programs open one node, so opening alone does not hold it. Setting a format
  // is what makes this handle the holder.
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(fake_->Ioctl(other, VIDIOC_S_FMT, &f), 0);
  apptest::AppResult run = apptest::RunApp(u"");
  // Closed before the checks, so that a failed ASSERT cannot leave it open for TearDown's count.
  fake_->Close(other);
  // No callback is given to RunApp: the program shows its box and ends by itself with 16. The 170
  // in the text is ERROR_BUSY.
  EXPECT_EQ(run.exit_code, 16);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text,
            u"Can't open camera driver.\r\nError code = 170\r\nIs the camera plugged in?\r\n");
}

TEST_F(V4l2Program, ANodeThatIsNotThereShowsFileNotFound) {
  std::string error;
  // Installing succeeds although the node does not exist, since the node is only looked for when
  // the program opens the camera. That open fails with 2, ERROR_FILE_NOT_FOUND. The path also
  // works here without the "v4l2:" prefix.
  ASSERT_TRUE(InstallCameraFromSetting("/dev/video7", &error, nullptr, nullptr, fake_));
  apptest::AppResult run = apptest::RunApp(u"");
  EXPECT_EQ(run.exit_code, 16);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text,
            u"Can't open camera driver.\r\nError code = 2\r\nIs the camera plugged in?\r\n");
}

}  // namespace
