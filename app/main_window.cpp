// The main window: message and command routing, the window's own handlers, the simple
// commands, and the one place every stream start from the menu goes through.

#include "app/app.h"
#include "camera/camera.h"
#include "dialogs/settings.h"
#include "dialogs/still.h"
#include "pipeline/stream.h"
#include "platform/windows.h"
#include "resources/resource.h"

const MessageEntry MessageTable[MESSAGE_TABLE_SIZE] = {
    {WM_SIZE, OnSize},       {WM_INITMENUPOPUP, OnInitMenuPopup},
    {WM_COMMAND, OnCommand}, {WM_PAINT, OnPaint},
    {WM_CREATE, OnCreate},   {WM_DESTROY, OnDestroy},
};

const CommandEntry CommandTable[COMMAND_TABLE_SIZE] = {
    {IDM_EXIT, CmdExit},
    {IDM_START_STREAM, CmdStartStream},
    {IDM_STOP_STREAM, CmdStopStream},
    {IDM_SETTINGS, CmdSettings},
    {IDM_GET_STILL, CmdGetStill},
    {IDM_STOP_DRAWING, CmdToggleDraw},
    {IDM_DETECT_MOTION, CmdToggleMotion},
    {IDM_SIZE_FIRST, CmdSelectSize},
    {IDM_SIZE_FIRST + 1, CmdSelectSize},
    {IDM_SIZE_FIRST + 2, CmdSelectSize},
    {IDM_SIZE_FIRST + 3, CmdSelectSize},
    {IDM_SIZE_FIRST + 4, CmdSelectSize},
    {IDM_SIZE_FIRST + 5, CmdSelectSize},
    {IDM_SIZE_FIRST + 6, CmdSelectSize},
    {IDM_SIZE_FIRST + 7, CmdSelectSize},
    {IDM_SIZE_FIRST + 8, CmdSelectSize},
    {IDM_SIZE_FIRST + 9, CmdSelectSize},
    {IDM_SIZE_FIRST + 10, CmdSelectSize},
    {IDM_SIZE_FIRST + 11, CmdSelectSize},
    {IDM_SIZE_FIRST + 12, CmdSelectSize},
    {IDM_SIZE_FIRST + 13, CmdSelectSize},
    {IDM_SIZE_FIRST + 14, CmdSelectSize},
    {IDM_RATE_FIRST, CmdSelectRate},
    {IDM_RATE_FIRST + 1, CmdSelectRate},
    {IDM_RATE_FIRST + 2, CmdSelectRate},
    {IDM_RATE_FIRST + 3, CmdSelectRate},
    {IDM_RATE_FIRST + 4, CmdSelectRate},
    {IDM_RATE_FIRST + 5, CmdSelectRate},
    {IDM_RATE_FIRST + 6, CmdSelectRate},
    {IDM_RATE_FIRST + 7, CmdSelectRate},
    {IDM_RATE_FIRST + 8, CmdSelectRate},
    {IDM_RATE_FIRST + 9, CmdSelectRate},
    {IDM_ABOUT, CmdAbout},
};
// The rows above route every size and rate command.
static_assert(IDM_SIZE_LAST == IDM_SIZE_FIRST + 14 && IDM_RATE_LAST == IDM_RATE_FIRST + 9);

LRESULT CALLBACK MainWndProc(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam) {
  for (const MessageEntry& entry : MessageTable) {
    if (entry.wMsg == wMsg) return entry.pfnHandler(hWnd, wMsg, wParam, lParam);
  }
  return DefWindowProcW(hWnd, wMsg, wParam, lParam);
}

LRESULT OnCommand(HWND hWnd, UINT, WPARAM wParam, LPARAM lParam) {
  WORD wCommand = LOWORD(wParam);
  for (const CommandEntry& entry : CommandTable) {
    if (entry.wCommand == wCommand)
      return entry.pfnHandler(hWnd, wCommand, reinterpret_cast<HWND>(lParam), HIWORD(wParam));
  }
  return 0;
}

LRESULT OnCreate(HWND hWnd, UINT, WPARAM, LPARAM) {
  HWND hwndCB = CommandBar_Create(g_hInst, hWnd, 1);
  CommandBar_InsertMenubar(hwndCB, g_hInst, IDR_MAIN_MENU, 0);
  CommandBar_AddAdornments(hwndCB, 0, 0);
  g_hdcMain = GetDC(hWnd);
  StartSelectedStream(hWnd);
  return 0;
}

LRESULT OnSize(HWND, UINT, WPARAM, LPARAM) { return 0; }

// The stream worker paints the picture; a repaint only validates the window.
LRESULT OnPaint(HWND hWnd, UINT, WPARAM, LPARAM) {
  PAINTSTRUCT ps;
  BeginPaint(hWnd, &ps);
  EndPaint(hWnd, &ps);
  return 0;
}

// The worker is stopped before the device context it paints into goes.
LRESULT OnDestroy(HWND hWnd, UINT, WPARAM, LPARAM) {
  StopStream(g_pCamera);
  ReleaseDC(hWnd, g_hdcMain);
  PostQuitMessage(0);
  return 0;
}

LRESULT StartSelectedStream(HWND hWnd) {
  InvalidateRect(hWnd, nullptr, FALSE);
  // Right and bottom 0: the picture goes at its natural size 20 pixels below (5, 5), the
  // motion text just above it.
  RECT rcPlace = {5, 5, 0, 0};
  DWORD dwInterval = STREAM_INTERVAL_NONE;
  // The frame index is one the camera offered or one from the size menu (at most 15); the
  // rate index comes from the rate menu (at most 9). A record's own count is trusted only as
  // far as dwIntervals reaches.
  if (g_wFrameIndex >= 1 && g_wFrameIndex <= MAX_VIDEO_FORMATS) {
    const FrameFormat& format = g_VideoFormats[g_wFrameIndex - 1];
    if (g_wRateIndex < format.nIntervals && g_wRateIndex < FRAME_FORMAT_MAX_INTERVALS)
      dwInterval = format.dwIntervals[g_wRateIndex];
  }
  StartStream(g_pCamera, g_hdcMain, rcPlace, g_wFormatIndex, g_wFrameIndex, dwInterval);
  return 0;
}

LRESULT CmdExit(HWND hWnd, WORD, HWND, WORD) {
  SendMessageW(hWnd, WM_CLOSE, 0, 0);
  return 0;
}

LRESULT CmdStartStream(HWND hWnd, WORD, HWND, WORD) {
  StartSelectedStream(hWnd);
  return 0;
}

LRESULT CmdStopStream(HWND, WORD, HWND, WORD) {
  StopStream(g_pCamera);
  return 0;
}

// The "Stop Drawing" item carries a check mark while drawing is off (see OnInitMenuPopup).
LRESULT CmdToggleDraw(HWND, WORD, HWND, WORD) {
  g_fDraw = !g_fDraw;
  SetDrawFlag(g_pCamera, g_fDraw);
  return 0;
}

LRESULT CmdToggleMotion(HWND, WORD, HWND, WORD) {
  g_fMotion = !g_fMotion;
  SetMotionFlag(g_pCamera, g_fMotion);
  return 0;
}

LRESULT CmdAbout(HWND hWnd, WORD, HWND, WORD) {
  MessageBoxW(hWnd, u"Ocularo 0.3", u"About Ocularo", MB_OK);
  return 0;
}
