#pragma once
// The application shell: the state the shell's parts share, the main window's message and
// command routing, and start-up and shut-down.

#include "camera/camera.h"
#include "platform/entry.h"
#include "platform/types.h"
#include "platform/windows.h"

// Capacity of g_VideoFormats: the most frame sizes the program lists.
#define MAX_VIDEO_FORMATS 15

// Application globals. The user-interface thread owns them.
extern HINSTANCE g_hInst;        // program instance, set by InitInstance
extern CameraDevice* g_pCamera;  // the camera, from InitInstance to TermInstance
extern HDC g_hdcMain;            // main window's device context, painted by the stream worker
extern HWND g_hwndSettings;      // the modeless Camera Settings dialog while it exists
extern WORD g_wFormatIndex;      // format index used for streaming (1)
extern WORD g_wFrameIndex;       // selected frame size, counted from 1
extern WORD g_wRateIndex;        // selected frame interval, counted from 0
extern BOOL g_fDraw;             // user's drawing choice, mirrored into the camera's fDraw
extern BOOL g_fMotion;           // user's motion-detection choice, mirrored into fDetectMotion
extern FrameFormat g_VideoFormats[MAX_VIDEO_FORMATS];  // frame formats for streaming
extern DWORD g_nVideoFormats;                          // number of valid records in g_VideoFormats

// Routing tables: rows of (number, handler), searched in order.
typedef LRESULT (*MessageHandler)(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);
typedef LRESULT (*CommandHandler)(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);

struct MessageEntry {
  UINT wMsg;
  MessageHandler pfnHandler;
};
struct CommandEntry {
  WORD wCommand;
  CommandHandler pfnHandler;
};
#define MESSAGE_TABLE_SIZE 6
#define COMMAND_TABLE_SIZE 33
extern const MessageEntry MessageTable[MESSAGE_TABLE_SIZE];
extern const CommandEntry CommandTable[COMMAND_TABLE_SIZE];

// Start-up and shut-down. WinMain is declared in platform/entry.h.
HWND InitInstance(HINSTANCE hInstance, LPWSTR lpCmdLine, int nCmdShow);
int TermInstance(HINSTANCE hInstance, int nDefRC);

// The main window.
LRESULT CALLBACK MainWndProc(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);
// Starts a stream with the chosen size and rate; always 0.
LRESULT StartSelectedStream(HWND hWnd);

// Message handlers.
LRESULT OnSize(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);
LRESULT OnInitMenuPopup(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);
LRESULT OnCommand(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);
LRESULT OnPaint(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);
LRESULT OnCreate(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);
LRESULT OnDestroy(HWND hWnd, UINT wMsg, WPARAM wParam, LPARAM lParam);

// Command handlers. CmdSettings is in dialogs/settings.h, CmdGetStill in dialogs/still.h.
LRESULT CmdExit(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
LRESULT CmdStartStream(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
LRESULT CmdStopStream(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
LRESULT CmdToggleDraw(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
LRESULT CmdToggleMotion(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
LRESULT CmdSelectSize(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
LRESULT CmdSelectRate(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
LRESULT CmdAbout(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
