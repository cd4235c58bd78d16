// The still capture on real widgets, against the simulated camera: the still dialog, the
// capture into a complete JPEG file, the outcome's message box and the diagnostic lines, and
// the live stream going on meanwhile.

#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "camera/camera.h"
#include "dialogs/still.h"
#include "pipeline/jpeg_prefix.h"
#include "platform/imaging.h"
#include "platform/kernel.h"
#include "platform/windows.h"
#include "platform/windows/testhooks.h"
#include "resources/resource.h"
#include "tests/dialogs/dialog_harness.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/temp_folder.h"

namespace dialogs_test {
namespace {

// Three still sizes, deliberately not sorted; a small stream format for the live picture.
const char kStills[] =
    R"([{"width": 320, "height": 240}, {"width": 160, "height": 120}, {"width": 176, "height": 144}])";

std::string Profile(const std::string& extra = "", const std::string& stills = kStills) {
  return R"({"formats": [{"width": 160, "height": 120, "intervals": [333333, 400000, 500000, 666666]}],)"
         R"("stills": )" +
         stills + (extra.empty() ? "" : ", " + extra) + "}";
}

std::u16string U16(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

using testsupport::FileExists;
using testsupport::Picture;
using testsupport::PixelOrder;
using testsupport::ReadBytes;
using testsupport::ReferenceDecode;

class StillCaptureTest : public DialogTest {
 protected:
  // Runs the menu command. steps acts on the open dialog from inside its loop, as a user
  // would. A dialog still open some seconds after the steps (a failed check) is cancelled, so
  // that the command returns.
  void RunCommand(const std::function<void(HWND dialog)>& steps, HWND window = nullptr) {
    bool found = false;
    platform::PostToUi([&] {
      QWidget* frame = FindTopLevel("Capture Still Image");
      if (frame == nullptr) return;
      found = true;
      HWND dialog = HwndOf(frame);
      steps(dialog);
      if (frame->isVisible()) {
        QTimer::singleShot(5000, frame, [frame, dialog] {
          if (IsWindow(dialog) && frame->isVisible()) {
            ADD_FAILURE() << "the still dialog was left open";
            ClickButton(dialog, IDCANCEL);
          }
        });
      }
    });
    EXPECT_EQ(CmdGetStill(window ? window : parent_, IDM_GET_STILL, nullptr, 0), 0);
    EXPECT_TRUE(found);
  }
  // The selectors the still requests carried, in order.
  std::vector<DWORD> StillSelectors() {
    std::vector<DWORD> selectors;
    for (const simcam::RequestRecord& r : cam().Requests(CAMREQ_STILL_IMAGE)) {
      FormatRequest request = {};
      if (r.input.size() == sizeof request) memcpy(&request, r.input.data(), sizeof request);
      selectors.push_back(request.dwSelector);
    }
    return selectors;
  }
  void ExpectOneBox(const std::u16string& text, HWND owner) {
    const std::vector<platform::MessageBoxRecord> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, u"Ocularo2");
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[0].type, MB_OK);
  }
};

TEST_F(StillCaptureTest, FirstOpeningShowsSampleJpgAndTheDriversSizesInItsOrder) {
  UseCamera(Profile());
  RunCommand([](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, IDC_FILE_NAME), u"sample.jpg");
    EXPECT_EQ(WidgetOfItem<QLineEdit>(dialog, IDC_FILE_NAME)->text(), "sample.jpg");
    const std::vector<std::u16string> sizes = {u"320 x 240", u"160 x 120", u"176 x 144"};
    EXPECT_EQ(ListLines(dialog, IDC_FORMAT_LIST), sizes);
    EXPECT_EQ(WidgetOfItem<QListWidget>(dialog, IDC_FORMAT_LIST)->count(), 3);
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FORMAT_LIST, LB_GETCURSEL, 0, 0), 0);
    ClickButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(g_nStillFormats, 3u);
  // The driver was asked for up to 15 records of format 1.
  const std::vector<simcam::RequestRecord> asked = cam().Requests(CAMREQ_STILL_FORMATS);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].out_size, 15u * sizeof(FrameFormat));
  EXPECT_EQ(asked[0].input, (std::vector<uint8_t>{1, 0, 0, 0}));
  // Cancel captures nothing and says nothing.
  EXPECT_EQ(cam().Calls(CAMREQ_STILL_IMAGE), 0u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(StillCaptureTest, OkWritesACompleteJpegOfTheChosenStill) {
  UseCamera(Profile());
  const std::string path = folder_.Path("shot.jpg");
  CaptureOutput();
  RunCommand([&](HWND dialog) {
    ClickListRow(dialog, IDC_FORMAT_LIST, 1);
    TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
    ClickButton(dialog, IDOK);
  });
  EXPECT_EQ(Output(), "");
  ExpectOneBox(u"Image file created", parent_);
  // Format 1, frame index 2 (the second record), for the size query and the fetch.
  EXPECT_EQ(StillSelectors(), (std::vector<DWORD>{0x00020001u, 0x00020001u}));

  const std::vector<uint8_t> still = recorder().LastStill();
  ASSERT_GT(still.size(), 6u);
  const size_t first_segment_end = testsupport::SpliceOffset(still);
  ASSERT_LT(first_segment_end, still.size());
  const std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_EQ(file.size(), 440 + still.size() - first_segment_end);
  // The program's head, then the still after its first segment.
  EXPECT_EQ(0, memcmp(file.data(), JpegPrefix, 440));
  EXPECT_TRUE(std::equal(file.begin() + 440, file.end(), still.begin() + first_segment_end));
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}));

  Picture written, sent;
  ASSERT_TRUE(ReferenceDecode(file, PixelOrder::kRgb, &written));
  EXPECT_EQ(written.width, 160);
  EXPECT_EQ(written.height, 120);
  ASSERT_TRUE(ReferenceDecode(still, PixelOrder::kRgb, &sent));
  EXPECT_EQ(written.pixels, sent.pixels);
}

TEST_F(StillCaptureTest, NextOpeningShowsTheNameOfTheLastOk) {
  UseCamera(Profile());
  const std::string path = folder_.Path("first.jpg");
  RunCommand([&](HWND dialog) {
    TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
    ClickButton(dialog, IDOK);
  });
  EXPECT_TRUE(FileExists(path));
  // A name typed and then cancelled is not kept.
  RunCommand([&](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, IDC_FILE_NAME), U16(path));
    TypeText(dialog, IDC_FILE_NAME, "other.jpg");
    ClickButton(dialog, IDCANCEL);
  });
  RunCommand([&](HWND dialog) {
    EXPECT_EQ(WidgetOfItem<QLineEdit>(dialog, IDC_FILE_NAME)->text().toStdString(), path);
    ClickButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(std::u16string(g_szStillFile), U16(path));
  // Every opening asked for the still sizes again.
  EXPECT_EQ(cam().Calls(CAMREQ_STILL_FORMATS), 3u);
}

TEST_F(StillCaptureTest, EmptyNameIsRefusedTheDialogStaysOpenAndTheEmptyNameIsKept) {
  UseCamera(Profile());
  RunCommand([&](HWND dialog) {
    TypeText(dialog, IDC_FILE_NAME, "");
    ClickButton(dialog, IDOK);
    const std::vector<platform::MessageBoxRecord> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"A file name is required.");
    EXPECT_EQ(boxes[0].caption, u"Error");
    EXPECT_EQ(boxes[0].owner, dialog);
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_TRUE(platform::WidgetOf(dialog)->isVisible());
    ClickButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(cam().Calls(CAMREQ_STILL_IMAGE), 0u);
  RunCommand([&](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, IDC_FILE_NAME), u"");
    ClickButton(dialog, IDCANCEL);
  });
}

TEST_F(StillCaptureTest, EnterInTheFileNamePressesOk) {
  UseCamera(Profile());
  const std::string path = folder_.Path("enter.jpg");
  RunCommand([&](HWND dialog) {
    TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
    // The key reaches the dialog through the loop's dialog handling once this step is done.
    PressKey(WidgetOfItem<QLineEdit>(dialog, IDC_FILE_NAME), Qt::Key_Return);
  });
  ExpectOneBox(u"Image file created", parent_);
  EXPECT_EQ(StillSelectors(), (std::vector<DWORD>{0x00010001u, 0x00010001u}));
  Picture picture;
  ASSERT_TRUE(ReferenceDecode(ReadBytes(path), PixelOrder::kRgb, &picture));
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);
}

TEST_F(StillCaptureTest, TimeoutGivesTheTimeoutMessageAndNoFile) {
  // The driver gives up on the size query the first time and on the fetch the second time.
  UseCamera(Profile(R"("request_faults": [{"request": "CAMREQ_STILL_IMAGE", "error": 258, "call": 1},
                                          {"request": "CAMREQ_STILL_IMAGE", "error": 258, "call": 3}])"));
  for (const char* name : {"late1.jpg", "late2.jpg"}) {
    const std::string path = folder_.Path(name);
    CaptureOutput();
    RunCommand([&](HWND dialog) {
      TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
      ClickButton(dialog, IDOK);
    });
    EXPECT_EQ(Output(), "Error capturing still image rc 258\r\n") << name;
    EXPECT_FALSE(FileExists(path)) << name;
  }
  const std::vector<platform::MessageBoxRecord> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const platform::MessageBoxRecord& box : boxes) {
    EXPECT_EQ(box.text, u"Timeout Error waiting for still.\r\n");
    EXPECT_EQ(box.caption, u"Ocularo2");
    EXPECT_EQ(box.owner, parent_);
  }
}

TEST_F(StillCaptureTest, MissingFolderGivesTheFileErrorAndCreatesNoFolder) {
  UseCamera(Profile());
  const std::string missing = folder_.Path("missing");
  CaptureOutput();
  RunCommand([&](HWND dialog) {
    TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(missing + "/shot.jpg"));
    ClickButton(dialog, IDOK);
  });
  EXPECT_EQ(Output(), "Error writing still image to file rc 3\r\n");
  ExpectOneBox(u"Error capturing still.\r\nError 3", parent_);
  EXPECT_FALSE(FileExists(missing));
  // The still itself was taken.
  EXPECT_EQ(cam().Calls(CAMREQ_STILL_IMAGE), 2u);
}

// A full disk: the write fails, the outcome says so with the platform's error, not "Image file
// created".
TEST_F(StillCaptureTest, AFullDiskGivesTheWriteErrorNotImageFileCreated) {
  UseCamera(Profile());
  CaptureOutput();
  RunCommand([&](HWND dialog) {
    TypeText(dialog, IDC_FILE_NAME, QStringLiteral("/dev/full"));
    ClickButton(dialog, IDOK);
  });
  EXPECT_EQ(Output(), "Error writing still image to file rc 112\r\n");
  ExpectOneBox(u"Error capturing still.\r\nError 112", parent_);
}

TEST_F(StillCaptureTest, EmptyStillListSendsFrameIndexZeroAndShowsTheDriversAnswer) {
  UseCamera(Profile("", "[]"));
  ASSERT_TRUE(cam().profile().stills.empty());
  const std::string path = folder_.Path("none.jpg");
  CaptureOutput();
  RunCommand([&](HWND dialog) {
    EXPECT_TRUE(ListLines(dialog, IDC_FORMAT_LIST).empty());
    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_FORMAT_LIST, LB_GETCURSEL, 0, 0), LB_ERR);
    TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
    ClickButton(dialog, IDOK);
  });
  // Frame index 0 of format 1; the camera refuses it.
  EXPECT_EQ(StillSelectors(), (std::vector<DWORD>{0x00000001u}));
  EXPECT_EQ(Output(), "Error capturing still image rc 87\r\n");
  ExpectOneBox(u"Error capturing still.\r\nError 87", parent_);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(StillCaptureTest, EveryOpeningAsksForFifteenSizesAlsoAfterNone) {
  UseCamera(Profile(R"("request_faults": [{"request": "CAMREQ_STILL_FORMATS", "error": 31, "call": 1}])"));
  RunCommand([](HWND dialog) {
    EXPECT_TRUE(ListLines(dialog, IDC_FORMAT_LIST).empty());
    ClickButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(g_nStillFormats, 0u);
  RunCommand([](HWND dialog) {
    EXPECT_EQ(ListLines(dialog, IDC_FORMAT_LIST).size(), 3u);
    ClickButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(g_nStillFormats, 3u);
  const std::vector<simcam::RequestRecord> asked = cam().Requests(CAMREQ_STILL_FORMATS);
  ASSERT_EQ(asked.size(), 2u);
  for (const simcam::RequestRecord& r : asked) EXPECT_EQ(r.out_size, 15u * sizeof(FrameFormat));
}

// Through the real program's start-up: the main window streams while the dialog is open and
// while the camera takes its time over the still.
TEST_F(StillCaptureTest, StreamKeepsRunningWhileTheDialogIsOpenAndDuringTheCapture) {
  UseCamera(Profile(R"("request_faults": [{"request": "CAMREQ_STILL_IMAGE", "delay_ms": 600, "call": 1}])"),
            false);
  platform::RegisterImagingLibrary();
  HWND main_window = InitInstance(g_hInst, const_cast<LPWSTR>(u""), SW_SHOW);
  ASSERT_NE(main_window, nullptr);
  ASSERT_TRUE(RunLoopUntil([this] { return cam().counters().frames_lent > 0; }, 10000));

  const std::string path = folder_.Path("live.jpg");
  bool advanced = false;
  RunCommand(
      [&](HWND dialog) {
        const uint64_t before = cam().counters().frames_lent;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!advanced && std::chrono::steady_clock::now() < deadline) {
          platform::PumpEvents(20);
          advanced = cam().counters().frames_lent >= before + 3;
        }
        TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
        ClickButton(dialog, IDOK);
      },
      main_window);
  EXPECT_TRUE(advanced);
  ExpectOneBox(u"Image file created", main_window);
  EXPECT_TRUE(FileExists(path));

  // Frames were asked for between the still's size query and its fetch, that is while the
  // camera was busy with the still.
  int frames_during_capture = 0;
  int still_requests = 0;
  for (const simcam::RequestRecord& r : cam().Requests()) {
    if (r.code == CAMREQ_STILL_IMAGE) still_requests++;
    if (r.code == CAMREQ_NEXT_FRAME && still_requests == 1) frames_during_capture++;
  }
  EXPECT_EQ(still_requests, 2);
  EXPECT_GE(frames_during_capture, 2);

  DestroyWindow(main_window);
  RunLoop(10);
  TermInstance(g_hInst, 0);
  g_pCamera = nullptr;
}

// The live picture keeps reaching the screen while the user-interface thread waits for the
// still: the main window's surface is shown again and again during the camera's two seconds.
TEST_F(StillCaptureTest, ThePictureKeepsMovingOnScreenWhileTheCameraTakesTwoSecondsOverTheStill) {
  UseCamera(Profile(R"("request_faults": [{"request": "CAMREQ_STILL_IMAGE", "delay_ms": 2000, "call": 1}])"),
            false);
  platform::RegisterImagingLibrary();
  HWND main_window = InitInstance(g_hInst, const_cast<LPWSTR>(u""), SW_SHOW);
  ASSERT_NE(main_window, nullptr);
  ASSERT_TRUE(RunLoopUntil([this] { return cam().counters().frames_lent > 2; }, 10000));
  const std::shared_ptr<const std::atomic<int>> shown = platform::ShownSurfaceChanges(main_window);
  ASSERT_NE(shown, nullptr);

  std::atomic<int> still_requests{0};
  std::atomic<int> shown_during_slow_still{-1};
  std::atomic<int> shown_at_start{0};
  std::atomic<uint64_t> frames_at_start{0};
  std::atomic<uint64_t> frames_during_slow_still{0};
  recorder().WatchStills([&](bool begun) {
    if (begun && ++still_requests == 1) {
      shown_at_start = shown->load();
      frames_at_start = cam().counters().frames_lent;
    } else if (!begun && still_requests == 1) {
      shown_during_slow_still = shown->load() - shown_at_start;
      frames_during_slow_still = cam().counters().frames_lent - frames_at_start;
    }
  });
  const std::string path = folder_.Path("slow.jpg");
  RunCommand(
      [&](HWND dialog) {
        TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(path));
        ClickButton(dialog, IDOK);
      },
      main_window);
  recorder().WatchStills(nullptr);
  ExpectOneBox(u"Image file created", main_window);
  EXPECT_EQ(still_requests, 2);
  // Some thirty frames arrive meanwhile (15 a second, the size's rate 3); nearly all are shown.
  EXPECT_GE(frames_during_slow_still, 10u);
  EXPECT_GE(shown_during_slow_still, 10);
  EXPECT_GE(static_cast<uint64_t>(shown_during_slow_still) * 2, frames_during_slow_still.load());

  DestroyWindow(main_window);
  RunLoop(10);
  TermInstance(g_hInst, 0);
  g_pCamera = nullptr;
}

// The wait cursor shows while the camera takes the still, and the cursor shown before comes
// back afterwards, also when the capture fails.
TEST_F(StillCaptureTest, TheWaitCursorShowsDuringTheCaptureAndThePreviousCursorComesBack) {
  struct Case {
    const char* faults;
    const char16_t* box;
  };
  const Case cases[] = {
      {"", u"Image file created"},
      {R"("request_faults": [{"request": "CAMREQ_STILL_IMAGE", "error": 258}])",
       u"Timeout Error waiting for still.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    UseCamera(Profile(c.faults));
    const HCURSOR cross = LoadCursorW(nullptr, MAKEINTRESOURCEW(32515));  // IDC_CROSS
    ASSERT_NE(cross, nullptr);
    SetCursor(cross);
    std::vector<int> shapes;  // the application's cursor as each still request reaches the camera
    recorder().WatchStills([&shapes](bool begun) {
      if (!begun) return;
      const QCursor* cursor = QGuiApplication::overrideCursor();
      shapes.push_back(cursor ? cursor->shape() : -1);
    });
    RunCommand([&](HWND dialog) {
      TypeText(dialog, IDC_FILE_NAME, QString::fromStdString(folder_.Path("cursor.jpg")));
      ClickButton(dialog, IDOK);
    });
    recorder().WatchStills(nullptr);
    ASSERT_FALSE(shapes.empty());
    for (int shape : shapes) EXPECT_EQ(shape, Qt::WaitCursor);
    // The cross is back, both for the window system and as the cursor SetCursor replaces.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    EXPECT_EQ(SetCursor(LoadCursorW(nullptr, IDC_ARROW)), cross);
    const std::vector<platform::MessageBoxRecord> boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, c.box);
    CloseCamera(g_pCamera);
    g_pCamera = nullptr;
  }
}

}  // namespace
}  // namespace dialogs_test
