// Menu 101 and dialog templates 102 and 103, registered with the platform's resource table
// when the program starts.

#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/types.h"
#include "platform/windows.h"
#include "resources/resource.h"

namespace {

// Child controls are visible children in every template.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// WS_GROUP on each label starts a new group, so arrow keys do not carry the focus across it.
// SS_CENTERIMAGE centres the one line of text vertically in the label's box.
constexpr DWORD kLabel = SS_CENTER | SS_CENTERIMAGE | WS_GROUP;
constexpr DWORD kLeftLabel = SS_LEFT | SS_CENTERIMAGE | WS_GROUP;
// LBS_NOTIFY makes the list box report selection changes to the dialog; without it no WM_COMMAND
// would come for them. LBS_NOINTEGRALHEIGHT keeps the template's height instead of cutting it to
// whole rows.
constexpr DWORD kList = LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

// Menu 101: File, Camera, Help. "Image &Size" is item 3 and "Image &Rate" item 4 of the
// Camera menu (separators counted); the shell rebuilds both whenever a popup opens.
const MENUITEMTEMPLATE_OCU kMainMenu[] = {
    {MF_POPUP, 0, u"&File"},
    {MF_STRING, IDM_EXIT, u"E&xit"},
    {MF_END, 0, nullptr},
    {MF_POPUP, 0, u"&Camera"},
    {MF_STRING, IDM_START_STREAM, u"&Start Stream"},
    {MF_STRING, IDM_STOP_STREAM, u"S&top Stream"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP, 0, u"Image &Size"},
    {MF_STRING, IDM_SIZE_FIRST, u"1"},
    {MF_END, 0, nullptr},
    {MF_POPUP, 0, u"Image &Rate"},
    {MF_STRING, IDM_RATE_FIRST, u"1"},
    {MF_END, 0, nullptr},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, IDM_GET_STILL, u"Get Still Image"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, IDM_SETTINGS, u"Camera Settings..."},
    {MF_STRING, IDM_STOP_DRAWING, u"Stop Drawing"},
    {MF_STRING, IDM_DETECT_MOTION, u"Detect &Motion"},
    {MF_END, 0, nullptr},
    {MF_POPUP, 0, u"&Help"},
    {MF_STRING, IDM_ABOUT, u"&About"},
    {MF_END, 0, nullptr},
    {MF_END, 0, nullptr},
};

// Dialog 102, "Camera Settings": the feature list, the range and value labels, the slider.
const DLGITEMTEMPLATE_OCU kSettingsItems[] = {
    {WC_LISTBOXW, u"", IDC_FEATURE_LIST, 7, 11, 106, 152, kChild | kList, 0},
    {WC_BUTTONW, u"Close", IDOK, 125, 141, 88, 22, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {TRACKBAR_CLASSW, u"Slider1", IDC_SLIDER, 177, 19, 24, 112,
     kChild | TBS_VERT | TBS_AUTOTICKS | TBS_BOTH | WS_TABSTOP, 0},
    {WC_STATICW, u"Maximum", IDC_MAX_TEXT, 117, 106, 48, 34, kChild | kLabel, 0},
    {WC_STATICW, u"Currently", IDC_CUR_TEXT, 117, 53, 48, 34, kChild | kLabel, 0},
    {WC_STATICW, u"Minimum", IDC_MIN_TEXT, 117, 11, 48, 34, kChild | kLabel, 0},
};
// WS_VISIBLE shows the dialog on creation, which a modeless dialog needs unless its creator shows
// it. The Minimum label sits above the Maximum one (y 11 against 106) because a vertical trackbar
// has its lowest position at the top.
const DLGTEMPLATE_OCU kSettingsDialog = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER | DS_SETFOREGROUND | DS_SETFONT,
    0,
    u"Camera Settings",
    8,
    u"MS Sans Serif",
    20,
    25,
    220,
    170,
    sizeof(kSettingsItems) / sizeof(kSettingsItems[0]),
    kSettingsItems,
};

// Dialog 103, "Capture Still Image": the still sizes and the file name.
const DLGITEMTEMPLATE_OCU kStillItems[] = {
    {WC_BUTTONW, u"OK", IDOK, 99, 7, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {WC_BUTTONW, u"Cancel", IDCANCEL, 99, 24, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {WC_LISTBOXW, u"", IDC_FORMAT_LIST, 7, 20, 82, 63, kChild | kList, 0},
    {WC_STATICW, u"Formats", IDC_STATIC_ID, 7, 7, 79, 12, kChild | kLeftLabel, 0},
    {WC_STATICW, u"File Name", IDC_STATIC_ID, 7, 95, 79, 12, kChild | kLeftLabel, 0},
    {WC_EDITW, u"", IDC_FILE_NAME, 7, 108, 119, 14, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
};
// WS_VISIBLE is absent, since a modal dialog is shown by the call that runs it. Both labels share
// IDC_STATIC_ID, so code cannot tell them apart by number.
const DLGTEMPLATE_OCU kStillDialog = {
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | DS_SETFONT,
    0,
    u"Capture Still Image",
    8,
    u"System",
    0,
    0,
    156,
    132,
    sizeof(kStillItems) / sizeof(kStillItems[0]),
    kStillItems,
};

// RT_MENU and RT_DIALOG are small numbers in pointer form; the cast goes through ULONG_PTR because
// a pointer cannot be cast straight to the narrower WORD.
#define RESOURCE_TYPE(rt) static_cast<WORD>(reinterpret_cast<ULONG_PTR>(rt))

// The constructor does the registering, during static initialisation. The size covers the whole
// array of 24 entries, including the last MF_END, which closes the bar itself.
const platform::ResourceRegistrar kRegisterMainMenu(RESOURCE_TYPE(RT_MENU), IDR_MAIN_MENU, kMainMenu,
                                                    sizeof(kMainMenu));
// The size is that of the header alone. The controls are reached through its pointer to
// kSettingsItems, so that array must live as long as the program, as it does at namespace scope.
const platform::ResourceRegistrar kRegisterSettings(RESOURCE_TYPE(RT_DIALOG), IDD_SETTINGS, &kSettingsDialog,
                                                    sizeof(kSettingsDialog));
const platform::ResourceRegistrar kRegisterStill(RESOURCE_TYPE(RT_DIALOG), IDD_STILL, &kStillDialog,
                                                 sizeof(kStillDialog));

}  // namespace
