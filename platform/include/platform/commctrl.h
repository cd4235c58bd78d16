#pragma once
// Common controls: the trackbar. The command bar lives in platform/windows.h.

#include "platform/windows.h"

#define TRACKBAR_CLASSW u"msctls_trackbar32"

#define TBS_AUTOTICKS 0x0001u
#define TBS_VERT 0x0002u
#define TBS_HORZ 0x0000u
#define TBS_BOTH 0x0008u

// Minimum at the top of a vertical trackbar. TBM_SETPOS clamps to the range and sends
// no notification; every user action sends WM_VSCROLL (WM_HSCROLL when horizontal) with
// the scroll code in LOWORD(wParam) and the trackbar in lParam.
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_GETTICFREQ_OCU (WM_USER + 90)

#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8
