#pragma once
// Resource and command numbers shared by the shell, the dialogs and the resources.

// Menus and dialog templates.
#define IDR_MAIN_MENU 101
#define IDD_SETTINGS 102
#define IDD_STILL 103

// Menu commands.
#define IDM_EXIT 40001
#define IDM_START_STREAM 40002
#define IDM_STOP_STREAM 40003
#define IDM_GET_STILL 40004
#define IDM_SETTINGS 40005
#define IDM_ABOUT 40022
#define IDM_STOP_DRAWING 40023
#define IDM_DETECT_MOTION 40024
#define IDM_SIZE_FIRST 200
#define IDM_SIZE_LAST 214
#define IDM_RATE_FIRST 400
#define IDM_RATE_LAST 409

// Camera Settings dialog controls.
#define IDC_FEATURE_LIST 1000
#define IDC_SLIDER 1002
#define IDC_MAX_TEXT 1003
#define IDC_MIN_TEXT 1004
#define IDC_CUR_TEXT 1005

// Capture Still Image dialog controls.
#define IDC_FORMAT_LIST 1007
#define IDC_FILE_NAME 1008
