// Start-up and shut-down: the command line, the start-up checks, the message loop, and the
// application globals the shell shares.

#include <cstdio>

#include "app/app.h"
#include "camera/camera.h"
#include "pipeline/imaging_factory.h"
#include "platform/crt.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/windows.h"

HINSTANCE g_hInst;
CameraDevice* g_pCamera;
HDC g_hdcMain;
HWND g_hwndSettings;
WORD g_wFormatIndex = 1;
WORD g_wFrameIndex = 1;
WORD g_wRateIndex = 3;
BOOL g_fDraw = TRUE;
BOOL g_fMotion = FALSE;
FrameFormat g_VideoFormats[MAX_VIDEO_FORMATS];
DWORD g_nVideoFormats;

namespace {

const WCHAR kAppName[] = u"Ocularo2";

// Shows a start-up failure: text with one number, no owner, OK only.
void StartupError(LPCWSTR format, LONG number) {
  WCHAR szMsg[256];
  wsprintfW(szMsg, format, number);
  MessageBoxW(nullptr, szMsg, kAppName, MB_OK);
}

// The one line that tells why the window stays blank when the chosen frame size is an empty
// record. Standard error: the program's own diagnostic lines on standard output stay as they
// are.
void TellEmptyFrameSize() {
  fprintf(stderr,
          "ocularo: frame size %u is past the camera's %lu sizes: no size is selected, the window stays "
          "blank\n",
          static_cast<unsigned>(g_wFrameIndex), static_cast<unsigned long>(g_nVideoFormats));
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
  // Only the low 16 bits of the number count; no number (or 0) means the first frame size.
  g_wFrameIndex = static_cast<WORD>(_wtol(lpCmdLine));
  if (g_wFrameIndex == 0) g_wFrameIndex = 1;

  if (InitInstance(hInstance, lpCmdLine, nCmdShow) == nullptr) return 16;

  MSG msg = {};
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    // The modeless Camera Settings dialog gets its keyboard handling first.
    if (g_hwndSettings != nullptr && IsDialogMessageW(g_hwndSettings, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return TermInstance(hInstance, static_cast<int>(msg.wParam));
}

HWND InitInstance(HINSTANCE hInstance, LPWSTR, int nCmdShow) {
  g_hInst = hInstance;

  g_pCamera = OpenCamera(u"CAM1:");
  if (g_pCamera == nullptr) {
    StartupError(u"Can't open camera driver.\r\nError code = %d\r\nIs the camera plugged in?\r\n",
                 static_cast<LONG>(GetLastError()));
    return nullptr;
  }

  LONG rc = InitImaging(u"JPEG");
  if (rc == ERROR_NOT_SUPPORTED) {
    MessageBoxW(nullptr,
                u"JPEG decoder not included in this build of the operating sytsem.\r\n"
                u"JPEG support is required by this test application",
                kAppName, MB_OK);
    return nullptr;
  }
  if (rc != 0) {
    StartupError(
        u"An error occured loading the imaging library.\r\nError code = %d\r\n"
        u"Is the imaging component in this build of Windows CE?\r\n",
        rc);
    return nullptr;
  }

  g_nVideoFormats = MAX_VIDEO_FORMATS;
  rc = GetVideoFormats(g_pCamera, g_VideoFormats, &g_nVideoFormats);
  if (rc != 0 || g_nVideoFormats == 0) {
    StartupError(u"The driver reports no format supported or an error getting formats.\r\nError code = %d",
                 rc);
    return nullptr;
  }
  // Only the first record decides: the driver lists one stream format.
  if (g_VideoFormats[0].wFormatType != FRAME_FORMAT_MJPEG) {
    StartupError(
        u"This test program only supports MJPEG stream formats.\r\n"
        u"The driver reports format %d supported\r\n",
        g_VideoFormats[0].wFormatType);
    return nullptr;
  }

  // A frame index past the 15 records names none of them: it starts on the first size, as
  // with no number at all. An index past the camera's sizes but within the records selects an
  // empty record, as command 214 does: no size is checked, no rate listed, and the worker's
  // format request fails.
  if (g_wFrameIndex > MAX_VIDEO_FORMATS) g_wFrameIndex = 1;
  if (g_wFrameIndex > g_nVideoFormats) TellEmptyFrameSize();

  WNDCLASSW wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MainWndProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = hInstance;
  wc.hIcon = nullptr;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kAppName;
  if (RegisterClassW(&wc) == 0) return nullptr;

  HWND hWnd = CreateWindowExW(0, kAppName, kAppName, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, hInstance, nullptr);
  if (!IsWindow(hWnd)) return nullptr;

  ShowWindow(hWnd, nCmdShow);
  UpdateWindow(hWnd);
  return hWnd;
}

int TermInstance(HINSTANCE, int nDefRC) {
  ReleaseImaging();
  CloseCamera(g_pCamera);
  return nDefRC;
}
