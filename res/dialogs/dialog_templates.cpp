// The dialog templates of the program, in dialog units of their 8-point font. Rows are in
// template order, which is also the tab order.
#include <array>

#include "platform/ui/dialog_template.h"
#include "res/resource_ids.h"

namespace {

using K = DlgItemKind;
// Shared by all the templates. Their coordinates are in units of this font, so another face or
// point size changes the scale the layouts were drawn for.
constexpr const char* kFace = "MS Sans Serif";

// About box.
constexpr DWORD kAboutText = SS_LEFT | SS_NOPREFIX | WS_GROUP;
// The array size must follow the number of rows: one row too many does not compile, but one too
// few leaves a zeroed item at the end. Rows with IDC_STATIC share the id -1, so a control that
// code must find needs an id of its own. "#128" is the number of IDR_MAINFRAME written as text and
// must change with it.
constexpr std::array<DlgItemTemplate, 10> kAboutItems = {{
    {K::Static, IDC_STATIC, "Sabrel", 24, 8, 95, 8, kAboutText, 0, false},
    {K::Static, IDC_STATIC, "Lumeno for MP2 files", 24, 21, 107, 8, SS_LEFT | WS_GROUP, 0, false},
    {K::Static, IDC_STATIC, "Version 1.0.33    of Jun  22,  2000", 24, 34, 128, 8,
     SS_LEFT | WS_GROUP, 0, false},
    {K::Static, IDC_STATIC, "Written by the Sabrel team", 60, 49, 98, 8, SS_LEFT | WS_GROUP, 0,
     false},
    {K::Static, IDC_STATIC, "Renumbers GOP time codes", 60, 60, 98, 8, SS_LEFT | WS_GROUP, 0,
     false},
    {K::Static, IDC_STATIC, "in place, frame exact.", 60, 71, 98, 8, SS_LEFT | WS_GROUP, 0, false},
    {K::Static, IDC_STATIC, "Free to use and share.", 60, 82, 98, 8, SS_LEFT | WS_GROUP, 0, false},
    {K::Static, IDC_ABOUT_ICON, "#128", 21, 60, 21, 20, SS_ICON, 0, false},
    // A tab stop, so that the language can be picked without a mouse; being the first, it has
    // the focus when the box opens.
    {K::ComboBox, IDC_LANGUAGE, "", 20, 101, 70, 50, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0,
     false},
    {K::Button, IDOK, "OK", 114, 101, 30, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0, false},
}};
// The box is 122 units high, and its button row ends at 101 + 14 = 115, which leaves a margin of
// 7. The language list runs to 101 + 50 = 151 because the height of a drop-down list in a template
// includes its opened part.
constexpr DlgTemplate kAbout = {IDD_ABOUTBOX,
                                "About Sabrel",
                                WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                                0,
                                0,
                                0,
                                166,
                                122,
                                8,
                                kFace,
                                kAboutItems};

// Main dialog.
constexpr std::array<DlgItemTemplate, 12> kMainItems = {{
    {K::Button, IDOK, "Start", 60, 99, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, false},
    {K::Button, IDCANCEL, "Cancel", 157, 99, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, 0, false},
    {K::Static, IDC_STATIC, "", 7, 7, 26, 14, SS_LEFT | SS_CENTERIMAGE | WS_GROUP, 0, false},
    {K::Edit, IDC_FILE_FIELD, "", 42, 7, 146, 14, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP,
     WS_EX_ACCEPTFILES, false},
    {K::Button, IDC_BROWSE, "Browse", 202, 7, 36, 14, BS_PUSHBUTTON | WS_TABSTOP, 0, false},
    {K::Button, IDC_RADIO_ASK_EACH, "", 16, 44, 170, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP,
     0, false},
    {K::Button, IDC_RADIO_KEEP, "", 16, 58, 170, 10, BS_AUTORADIOBUTTON, 0, false},
    {K::Button, IDC_RADIO_SAME_FOR_ALL, "", 16, 71, 170, 10, BS_AUTORADIOBUTTON, 0, false},
    {K::Progress, IDC_PROGRESS, "", 7, 99, 232, 7, WS_BORDER | WS_GROUP, 0, false},
    {K::Button, IDC_STATIC, "Time Code", 7, 33, 181, 55, BS_GROUPBOX, 0, false},
    {K::Static, IDC_MAIN_ICON, "#128", 210, 49, 20, 20, SS_ICON, 0, false},
    {K::Static, IDC_FILE_COUNTER, "", 7, 108, 33, 10, SS_LEFT | WS_GROUP, 0, false},
}};
// WS_GROUP on the first radio button opens the group and WS_GROUP on the progress bar closes it,
// so the three buttons exclude each other; a new choice belongs between those rows, without the
// flag. The progress bar (y 99 to 106) lies across the Start and Cancel buttons (y 99 to 113), so
// they cover each other if shown together. WS_EX_ACCEPTFILES is set on the dialog and on the file
// field, as both are drop targets.
constexpr DlgTemplate kMain = {IDD_MAIN_DIALOG,
                               "Sabrel",
                               WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                   DS_MODALFRAME | DS_3DLOOK | DS_SETFONT,
                               WS_EX_APPWINDOW | WS_EX_ACCEPTFILES,
                               0,
                               0,
                               246,
                               119,
                               8,
                               kFace,
                               kMainItems};

// Time code entry dialog.
constexpr DWORD kDigitEdit = ES_NUMBER | ES_RIGHT | ES_AUTOHSCROLL | WS_TABSTOP;
// For captions and colons. The ES_NUMBER in kDigitEdit limits typing to digits but sets no range,
// so 75 can still be typed for minutes.
constexpr DWORD kLeftStatic = SS_LEFT | WS_GROUP;
// Both rows of fields advance by 14 units, 10 for a field and 4 for a colon: the new ones start at
// 42, 56, 70 and 84. Widening one field means moving everything to its right. Each white box comes
// before the fields laid over it, and the order of the edits gives the tab order hours, minutes,
// seconds, pictures, then OK and Cancel. The dummy edit is the first tab stop of all. The spins
// have no UDS_AUTOBUDDY, so their place in the list does not pick a buddy for them.
constexpr std::array<DlgItemTemplate, 24> kTimeCodeItems = {{
    {K::Static, IDC_TC_HEADER, "HH: MM: SS: FF", 40, 5, 53, 8, kLeftStatic, 0, false},
    {K::Static, IDC_TC_CURRENT_CAPTION, "Current", 5, 17, 32, 14, kLeftStatic, 0, false},
    {K::Static, IDC_TC_CURRENT_BOX, "", 40, 16, 103, 12, SS_WHITERECT, WS_EX_CLIENTEDGE, false},
    {K::Static, IDC_TC_CURRENT_HOURS, "", 43, 18, 10, 9, SS_LEFT | WS_GROUP, WS_EX_RIGHT, false},
    {K::Static, IDC_TC_CURRENT_SEP1, ":", 52, 18, 4, 8, kLeftStatic, 0, false},
    {K::Static, IDC_TC_CURRENT_MINUTES, "", 57, 18, 10, 9, SS_LEFT | WS_GROUP, WS_EX_RIGHT, false},
    {K::Static, IDC_TC_CURRENT_SEP2, ":", 66, 18, 4, 8, kLeftStatic, 0, false},
    {K::Static, IDC_TC_CURRENT_SECONDS, "", 71, 18, 10, 9, SS_LEFT | WS_GROUP, WS_EX_RIGHT, false},
    {K::Static, IDC_TC_CURRENT_SEP3, ":", 80, 18, 4, 8, kLeftStatic, 0, false},
    {K::Static, IDC_TC_CURRENT_PICTURES, "", 85, 18, 10, 9, SS_LEFT | WS_GROUP, WS_EX_RIGHT, false},
    {K::UpDown, IDC_TC_CURRENT_SPIN, "", 131, 16, 10, 13, UDS_SETBUDDYINT | UDS_ARROWKEYS, 0,
     false},
    {K::Edit, IDC_TC_DUMMY, "", 127, 16, 8, 8, ES_AUTOHSCROLL | WS_TABSTOP, 0, true},
    {K::Static, IDC_TC_NEW_CAPTION, "New", 5, 36, 32, 14, kLeftStatic, 0, false},
    {K::Static, IDC_TC_NEW_BOX, "", 40, 35, 90, 12, SS_WHITERECT, WS_EX_CLIENTEDGE, false},
    {K::Edit, IDC_TC_NEW_HOURS, "", 42, 37, 10, 9, kDigitEdit, 0, false},
    {K::Static, IDC_TC_NEW_SEP1, ":", 52, 37, 4, 8, kLeftStatic, 0, false},
    {K::Edit, IDC_TC_NEW_MINUTES, "", 56, 37, 10, 9, kDigitEdit, 0, false},
    {K::Static, IDC_TC_NEW_SEP2, ":", 66, 37, 4, 8, kLeftStatic, 0, false},
    {K::Edit, IDC_TC_NEW_SECONDS, "", 70, 37, 10, 9, kDigitEdit, 0, false},
    {K::Static, IDC_TC_NEW_SEP3, ":", 80, 37, 4, 8, kLeftStatic, 0, false},
    {K::Edit, IDC_TC_NEW_PICTURES, "", 84, 37, 10, 9, kDigitEdit, 0, false},
    {K::UpDown, IDC_TC_NEW_SPIN, "", 131, 35, 10, 13, UDS_SETBUDDYINT | UDS_ARROWKEYS, 0, false},
    {K::Button, IDOK, "OK", 155, 16, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, 0, false},
    {K::Button, IDCANCEL, "Cancel", 155, 35, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, 0, false},
}};
// Unlike the other two, this dialog has no caption bar or title, only a border, and it starts at
// 7, 25 instead of 0, 0.
constexpr DlgTemplate kTimeCode = {IDD_TIMECODE_DIALOG,
                                   "",
                                   WS_POPUP | WS_BORDER | WS_SYSMENU | DS_SETFONT,
                                   0,
                                   7,
                                   25,
                                   230,
                                   65,
                                   8,
                                   kFace,
                                   kTimeCodeItems};

// A template can be found only if it is listed here. Ids must differ, since the search returns the
// first match.
constexpr const DlgTemplate* kTemplates[] = {&kAbout, &kMain, &kTimeCode};

}  // namespace

// The result points to constant data that lasts as long as the program, so the caller must not
// free it. An unknown id such as 101 is compared with 100, 102 and 1030 and gives nullptr, which
// the caller has to check for.
const DlgTemplate* AfxFindDialogTemplate(UINT id) {
  for (const DlgTemplate* t : kTemplates)
    if (t->id == id) return t;
  return nullptr;
}
