// The Image Size and Image Rate submenus: rebuilt from the camera's frame formats whenever a
// popup opens, with check marks on the current choices; choosing an item restarts the stream.

#include "app/app.h"
#include "camera/camera.h"
#include "platform/crt.h"
#include "platform/windows.h"
#include "resources/resource.h"

namespace {

// Positions of the two submenus in the Camera menu, separators counted.
const int kSizeMenuPos = 3;
const int kRateMenuPos = 4;

// Deletes the items from first upward until one is missing: the resource's placeholder and
// whatever the last rebuild added.
void DeleteItemsFrom(HMENU hMenu, UINT first) {
  for (UINT id = first; DeleteMenu(hMenu, id, MF_BYCOMMAND); id++) {
  }
}

// The rate label of a frame interval (100-ns units). The rate is whole milliseconds per
// frame into 1000, both divisions discarding their remainder: 333333 gives 30 fps, 166666
// gives 62, two seconds or more give 0. An interval under a millisecond has no whole
// milliseconds; it is labelled with its own rate, 10,000,000 / interval (1000 fps and up:
// 5000 gives 2000 fps), rather than dividing by zero. An interval of 0 names no rate at all
// and is labelled "? fps".
void FormatRateLabel(LPWSTR szLabel, DWORD dwInterval) {
  DWORD dwMillis = dwInterval / 10000;
  if (dwMillis != 0) {
    wsprintfW(szLabel, u"%d fps", static_cast<int>(1000 / dwMillis));
  } else if (dwInterval != 0) {
    wsprintfW(szLabel, u"%d fps", static_cast<int>(10000000 / dwInterval));
  } else {
    wsprintfW(szLabel, u"? fps");
  }
}

}  // namespace

// Runs for every popup that opens and treats it as the Camera menu; on any other popup the
// submenu lookups find nothing and the calls below change nothing.
LRESULT OnInitMenuPopup(HWND, UINT, WPARAM wParam, LPARAM) {
  HMENU hMenu = reinterpret_cast<HMENU>(wParam);
  WCHAR szLabel[128];

  HMENU hSizeMenu = GetSubMenu(hMenu, kSizeMenuPos);
  DeleteItemsFrom(hSizeMenu, IDM_SIZE_FIRST);
  for (DWORD i = 0; i < g_nVideoFormats; i++) {
    wsprintfW(szLabel, u"&%d  %d x %d", static_cast<int>(i + 1), static_cast<int>(g_VideoFormats[i].dwWidth),
              static_cast<int>(g_VideoFormats[i].dwHeight));
    AppendMenuW(hSizeMenu, MF_STRING, IDM_SIZE_FIRST + i, szLabel);
    if (i + 1 == g_wFrameIndex) CheckMenuItem(hSizeMenu, IDM_SIZE_FIRST + i, MF_BYCOMMAND | MF_CHECKED);
  }

  HMENU hRateMenu = GetSubMenu(hMenu, kRateMenuPos);
  DeleteItemsFrom(hRateMenu, IDM_RATE_FIRST);
  // Frame index 0 or past the array names no record: no rates to list.
  if (g_wFrameIndex >= 1 && g_wFrameIndex <= MAX_VIDEO_FORMATS) {
    const FrameFormat& format = g_VideoFormats[g_wFrameIndex - 1];
    // dwIntervals holds ten entries and only commands 400 to 409 are routed: a record that
    // claims more lists its first ten.
    DWORD nIntervals = format.nIntervals;
    if (nIntervals > FRAME_FORMAT_MAX_INTERVALS) nIntervals = FRAME_FORMAT_MAX_INTERVALS;
    for (DWORD i = 0; i < nIntervals; i++) {
      FormatRateLabel(szLabel, format.dwIntervals[i]);
      AppendMenuW(hRateMenu, MF_STRING, IDM_RATE_FIRST + i, szLabel);
      if (i == g_wRateIndex) CheckMenuItem(hMenu, IDM_RATE_FIRST + i, MF_BYCOMMAND | MF_CHECKED);
    }
  }

  // "Stop Drawing" is checked while drawing is off.
  CheckMenuItem(hMenu, IDM_STOP_DRAWING, MF_BYCOMMAND | (g_fDraw ? MF_UNCHECKED : MF_CHECKED));
  CheckMenuItem(hMenu, IDM_DETECT_MOTION, MF_BYCOMMAND | (g_fMotion ? MF_CHECKED : MF_UNCHECKED));
  return 0;
}

LRESULT CmdSelectSize(HWND hWnd, WORD wCommand, HWND, WORD) {
  StopStream(g_pCamera);
  g_wFrameIndex = static_cast<WORD>(wCommand - IDM_SIZE_FIRST + 1);  // IDM_SIZE_FIRST selects frame size 1
  // The rate index stays: a size with fewer intervals starts without a chosen interval.
  StartSelectedStream(hWnd);
  return 0;
}

LRESULT CmdSelectRate(HWND hWnd, WORD wCommand, HWND, WORD) {
  StopStream(g_pCamera);
  g_wRateIndex = static_cast<WORD>(wCommand - IDM_RATE_FIRST);
  StartSelectedStream(hWnd);
  return 0;
}
