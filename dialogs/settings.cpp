#include "dialogs/settings.h"

#include <cstdio>

#include "app/app.h"
#include "platform/commctrl.h"
#include "platform/crt.h"
#include "platform/kernel.h"
#include "resources/resource.h"

// Every text the dialog shows is formatted into a buffer of this many characters.
#define SETTINGS_TEXT_CHARS 256

FeatureList* g_pFeatureList = nullptr;

// The entry the list box selects, or nullptr when nothing valid is selected (an empty list
// box selects -1).
static const FeatureEntry* SelectedFeature(HWND hDlg, const FeatureList* pList) {
  LONG lSel = static_cast<LONG>(SendDlgItemMessageW(hDlg, IDC_FEATURE_LIST, LB_GETCURSEL, 0, 0));
  if (pList == nullptr || lSel < 0 || static_cast<DWORD>(lSel) >= pList->nCount) {
    return nullptr;
  }
  return pList->entries + lSel;
}

// Reads the feature's value into the current-value label; on success the slider follows it.
static void ShowCurrentValue(HWND hDlg, DWORD dwFeature, BOOL fRedraw) {
  WCHAR szText[SETTINGS_TEXT_CHARS];
  LONG lValue = 0;
  LONG rc = GetFeatureValue(g_pCamera, dwFeature, &lValue);
  if (rc == 0) {
    wsprintfW(szText, u"Currently\r\n%d", lValue);
    SetDlgItemTextW(hDlg, IDC_CUR_TEXT, szText);
    SendDlgItemMessageW(hDlg, IDC_SLIDER, TBM_SETPOS, fRedraw, lValue);
  } else {
    wsprintfW(szText, u"Err\r\n%d", rc);
    SetDlgItemTextW(hDlg, IDC_CUR_TEXT, szText);
  }
}

LRESULT CmdSettings(HWND hWnd, WORD, HWND, WORD) {
  if (g_hwndSettings != nullptr) {
    return 0;
  }
  HRSRC hRes = FindResourceW(g_hInst, MAKEINTRESOURCEW(IDD_SETTINGS), RT_DIALOG);
  HGLOBAL hTemplate = LoadResource(g_hInst, hRes);
  // The template is visible by its own style: no separate show call.
  g_hwndSettings = CreateDialogIndirectParamW(g_hInst, static_cast<LPCDLGTEMPLATEW>(LockResource(hTemplate)),
                                              hWnd, SettingsDlgProc, 0);
  return 0;
}

// Fetches the feature list into g_pFeatureList and fills the list box. FALSE when the dialog
// stays empty (the size query failed or no memory for the list).
static BOOL LoadFeatureList(HWND hDlg) {
  DWORD dwSize = 0;
  LONG rc = GetFeatureList(g_pCamera, nullptr, &dwSize);
  if (rc != 0) {
    printf("Error getting feature list size rc %d\r\n", rc);
    fflush(stdout);
    return FALSE;
  }
  // A list from an earlier opening is not needed any more.
  if (g_pFeatureList != nullptr) {
    LocalFree(g_pFeatureList);
    g_pFeatureList = nullptr;
  }
  // The block always holds the count, also when the driver reports fewer bytes.
  SIZE_T cbBlock = dwSize < sizeof(DWORD) ? sizeof(DWORD) : dwSize;
  g_pFeatureList = static_cast<FeatureList*>(LocalAlloc(LPTR, cbBlock));
  if (g_pFeatureList == nullptr) {
    return FALSE;
  }
  // A failed request leaves the zero-filled block, which counts no entries.
  GetFeatureList(g_pCamera, g_pFeatureList, &dwSize);
  // Only the entries that fit in the block are used, whatever count the driver claims.
  DWORD nFit = dwSize < sizeof(DWORD) ? 0 : (dwSize - sizeof(DWORD)) / sizeof(FeatureEntry);
  if (g_pFeatureList->nCount > nFit) {
    g_pFeatureList->nCount = nFit;
  }
  for (DWORD i = 0; i < g_pFeatureList->nCount; i++) {
    SendDlgItemMessageW(hDlg, IDC_FEATURE_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(FeatureName(g_pFeatureList->entries[i].dwFeature)));
  }
  SendDlgItemMessageW(hDlg, IDC_FEATURE_LIST, LB_SETCURSEL, 0, 0);
  RefreshFeatureControls(hDlg, g_pFeatureList);
  return TRUE;
}

// Every slider action: send the slider's position to the camera, then show what the camera
// reports back.
static void OnSliderMoved(HWND hDlg) {
  LONG lPos = static_cast<LONG>(SendDlgItemMessageW(hDlg, IDC_SLIDER, TBM_GETPOS, 0, 0));
  const FeatureEntry* pEntry = SelectedFeature(hDlg, g_pFeatureList);
  if (pEntry == nullptr) {
    return;
  }
  LONG rc = SetFeatureValue(g_pCamera, pEntry->dwFeature, lPos);
  if (rc != 0) {
    printf("Error calling SetFeatureSetting rc %d\r\n", rc);
    fflush(stdout);
  }
  ShowCurrentValue(hDlg, pEntry->dwFeature, FALSE);
}

BOOL CALLBACK SettingsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_INITDIALOG:
      // TRUE for a dialog left empty, FALSE once the list is filled and its first entry shown.
      return LoadFeatureList(hDlg) ? FALSE : TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        DestroyWindow(hDlg);
        return TRUE;
      }
      if (LOWORD(wParam) == IDC_FEATURE_LIST && HIWORD(wParam) == LBN_SELCHANGE) {
        RefreshFeatureControls(hDlg, g_pFeatureList);
      }
      return FALSE;
    case WM_VSCROLL:
      OnSliderMoved(hDlg);
      return FALSE;
    case WM_DESTROY:
      g_hwndSettings = nullptr;
      // Nothing uses the list once the dialog is gone.
      if (g_pFeatureList != nullptr) {
        LocalFree(g_pFeatureList);
        g_pFeatureList = nullptr;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

LONG RefreshFeatureControls(HWND hDlg, FeatureList* pList) {
  const FeatureEntry* pEntry = SelectedFeature(hDlg, pList);
  if (pEntry == nullptr) {
    return 0;
  }
  WCHAR szText[SETTINGS_TEXT_CHARS];
  if (pEntry->dwFlags & FEATURE_FLAG_ERROR) {
    // The driver could not read this feature's range; lMin carries its error number.
    wsprintfW(szText, u"Error\r\n%d", pEntry->lMin);
    SetDlgItemTextW(hDlg, IDC_MIN_TEXT, szText);
    SetDlgItemTextW(hDlg, IDC_MAX_TEXT, szText);
  } else {
    wsprintfW(szText, u"Minimum\r\n%d", pEntry->lMin);
    SetDlgItemTextW(hDlg, IDC_MIN_TEXT, szText);
    wsprintfW(szText, u"Maximum\r\n%d", pEntry->lMax);
    SetDlgItemTextW(hDlg, IDC_MAX_TEXT, szText);
  }
  SendDlgItemMessageW(hDlg, IDC_SLIDER, TBM_SETRANGEMIN, FALSE, pEntry->lMin);
  SendDlgItemMessageW(hDlg, IDC_SLIDER, TBM_SETRANGEMAX, TRUE, pEntry->lMax);
  // The span as a signed 32-bit difference (it wraps for the widest ranges).
  LONG lSpan = static_cast<LONG>(static_cast<DWORD>(pEntry->lMax) - static_cast<DWORD>(pEntry->lMin));
  WPARAM wFreq = 1;
  if (lSpan > 2048) {
    wFreq = 256;
  } else if (lSpan > 256) {
    wFreq = 16;
  } else if (lSpan > 16) {
    wFreq = 4;
  }
  SendDlgItemMessageW(hDlg, IDC_SLIDER, TBM_SETTICFREQ, wFreq, 0);
  ShowCurrentValue(hDlg, pEntry->dwFeature, TRUE);
  return 0;
}
