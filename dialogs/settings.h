#pragma once
// The Camera Settings dialog: a modeless dialog (template 102) that lists the camera's
// features, shows the selected one's range and current value, and sets it with a slider.

#include "camera/camera.h"
#include "platform/types.h"
#include "platform/windows.h"

// The feature list fetched when the dialog last opened; list-box position i shows entry i.
// It lives until the dialog is destroyed.
extern FeatureList* g_pFeatureList;

// Command 40005: creates the dialog unless it already exists (g_hwndSettings).
LRESULT CmdSettings(HWND hWnd, WORD wCommand, HWND hwndCtl, WORD wNotify);
BOOL CALLBACK SettingsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Shows range, tick frequency and current value of the selected feature. Returns 0.
LONG RefreshFeatureControls(HWND hDlg, FeatureList* pList);
