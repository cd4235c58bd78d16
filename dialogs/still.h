#pragma once
// The still capture: a modal dialog (template 103) that asks for a still size and a file
// name, then the capture itself and the JPEG file.

#include "camera/camera.h"
#include "platform/types.h"
#include "platform/windows.h"

#define STILL_FORMAT_CAPACITY 15
#define STILL_FILE_CHARS 260

// What the still dialog hands back to the command.
struct StillRequest {
  WORD wFormatIndex;  // format index of the chosen still format (not sent: stills use format 1)
  WORD wFrameIndex;   // frame index of the chosen still format; 0 when none was chosen
  WCHAR szFileName[STILL_FILE_CHARS];
};

extern FrameFormat g_StillFormats[STILL_FORMAT_CAPACITY];
extern DWORD g_nStillFormats;
// The edit box's text at the last OK (initially "sample.jpg"), for the life of the program.
extern WCHAR g_szStillFile[STILL_FILE_CHARS];
// The request the open dialog fills in.
extern StillRequest* g_pStillRequest;

// Command 40004: runs the dialog, captures the still, writes the file, reports. Returns 0.
LRESULT CmdGetStill(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
// lParam of WM_INITDIALOG is the StillRequest to fill.
BOOL CALLBACK StillDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
