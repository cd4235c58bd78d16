#include "dialogs/still.h"

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "pipeline/still_file.h"
#include "platform/crt.h"
#include "platform/kernel.h"
#include "resources/resource.h"

// Every text the capture shows is formatted into a buffer of this many characters.
#define STILL_TEXT_CHARS 256
// Stills are always asked of format 1.
#define STILL_FORMAT_INDEX 1

FrameFormat g_StillFormats[STILL_FORMAT_CAPACITY];
DWORD g_nStillFormats = 0;
WCHAR g_szStillFile[STILL_FILE_CHARS] = u"sample.jpg";
StillRequest* g_pStillRequest = nullptr;

LRESULT CmdGetStill(HWND hWnd, WORD, HWND, WORD) {
  StillRequest request;
  memset(&request, 0, sizeof(request));

  HRSRC hRes = FindResourceW(g_hInst, MAKEINTRESOURCEW(IDD_STILL), RT_DIALOG);
  HGLOBAL hTemplate = LoadResource(g_hInst, hRes);
  INT_PTR nResult = DialogBoxIndirectParamW(g_hInst, static_cast<LPCDLGTEMPLATEW>(LockResource(hTemplate)),
                                            hWnd, StillDlgProc, reinterpret_cast<LPARAM>(&request));
  // The request lives only for this command.
  g_pStillRequest = nullptr;
  if (nResult == 0) {
    return 0;
  }

  HCURSOR hOldCursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  BYTE* pStill = nullptr;
  DWORD dwStillSize = 0;
  // The stream worker keeps pulling frames from the same driver meanwhile.
  LONG rc = GetStillImage(g_pCamera, STILL_FORMAT_INDEX, request.wFrameIndex, &pStill, &dwStillSize);
  if (rc == 0) {
    rc = WriteStillFile(request.szFileName, pStill, dwStillSize);
    if (rc != 0) {
      printf("Error writing still image to file rc %d\r\n", rc);
      fflush(stdout);
    }
  } else {
    printf("Error capturing still image rc %d\r\n", rc);
    fflush(stdout);
  }
  SetCursor(hOldCursor);
  // The buffer is ours also after a failed capture.
  if (pStill != nullptr) {
    LocalFree(pStill);
  }

  WCHAR szText[STILL_TEXT_CHARS];
  if (rc == 0) {
    wsprintfW(szText, u"Image file created");
  } else if (rc == WAIT_TIMEOUT) {
    wsprintfW(szText, u"Timeout Error waiting for still.\r\n");
  } else {
    wsprintfW(szText, u"Error capturing still.\r\nError %d", rc);
  }
  MessageBoxW(hWnd, szText, u"Ocularo2", MB_OK);
  return 0;
}

// Lists the driver's still sizes, in its order, and shows the last file name.
static void InitStillDialog(HWND hDlg) {
  g_nStillFormats = STILL_FORMAT_CAPACITY;
  GetStillFormats(g_pCamera, g_StillFormats, &g_nStillFormats);
  // Never more records than the array holds, whatever the driver reported.
  if (g_nStillFormats > STILL_FORMAT_CAPACITY) {
    g_nStillFormats = STILL_FORMAT_CAPACITY;
  }
  WCHAR szText[STILL_TEXT_CHARS];
  for (DWORD i = 0; i < g_nStillFormats; i++) {
    wsprintfW(szText, u"%d x %d", g_StillFormats[i].dwWidth, g_StillFormats[i].dwHeight);
    SendDlgItemMessageW(hDlg, IDC_FORMAT_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(szText));
  }
  SendDlgItemMessageW(hDlg, IDC_FORMAT_LIST, LB_SETCURSEL, 0, 0);
  SetDlgItemTextW(hDlg, IDC_FILE_NAME, g_szStillFile);
}

// OK: the name is remembered whatever it is; an empty one keeps the dialog open.
static void OnStillOk(HWND hDlg) {
  GetDlgItemTextW(hDlg, IDC_FILE_NAME, g_szStillFile, STILL_FILE_CHARS);
  if (g_szStillFile[0] == 0) {
    MessageBoxW(hDlg, u"A file name is required.", u"Error", MB_OK);
    return;
  }
  if (g_pStillRequest == nullptr) {
    // Opened without a request: there is nowhere to put the choice, so nothing is captured.
    EndDialog(hDlg, 0);
    return;
  }
  lstrcpynW(g_pStillRequest->szFileName, g_szStillFile, STILL_FILE_CHARS);
  // With an empty list nothing is chosen and the request keeps frame index 0.
  LONG lSel = static_cast<LONG>(SendDlgItemMessageW(hDlg, IDC_FORMAT_LIST, LB_GETCURSEL, 0, 0));
  if (lSel >= 0 && static_cast<DWORD>(lSel) < g_nStillFormats) {
    g_pStillRequest->wFormatIndex = g_StillFormats[lSel].wFormatIndex;
    g_pStillRequest->wFrameIndex = g_StillFormats[lSel].wFrameIndex;
  }
  EndDialog(hDlg, 1);
}

BOOL CALLBACK StillDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      if (lParam == 0) {
        return TRUE;
      }
      g_pStillRequest = reinterpret_cast<StillRequest*>(lParam);
      InitStillDialog(hDlg);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        OnStillOk(hDlg);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(hDlg, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
