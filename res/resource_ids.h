// Numbers shared by the dialog templates (res/dialogs) and the code: templates, controls,
// icon and system-menu command. String ids are in res/string_ids.h.
#pragma once

// Dialog templates.
inline constexpr unsigned IDD_ABOUTBOX = 100;
inline constexpr unsigned IDD_MAIN_DIALOG = 102;
inline constexpr unsigned IDD_TIMECODE_DIALOG = 1030;

// The application icon.
inline constexpr unsigned IDR_MAINFRAME = 128;

// System-menu commands: the About box, and taking back the last batch.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned IDM_UNDOLAST = 0x0020;

// About box.
inline constexpr int IDC_ABOUT_ICON = 100;
inline constexpr int IDC_LANGUAGE = 999;

// Main dialog.
inline constexpr int IDC_MAIN_ICON = 100;
inline constexpr int IDC_FILE_FIELD = 1000;
inline constexpr int IDC_BROWSE = 1001;
inline constexpr int IDC_RADIO_ASK_EACH = 1002;
inline constexpr int IDC_RADIO_KEEP = 1003;
inline constexpr int IDC_RADIO_SAME_FOR_ALL = 1004;
inline constexpr int IDC_PROGRESS = 1005;
inline constexpr int IDC_FILE_COUNTER = 1006;
inline constexpr int IDC_STATIC = -1;

// Time code entry dialog.
inline constexpr int IDC_TC_HEADER = 1007;
inline constexpr int IDC_TC_CURRENT_CAPTION = 1008;
inline constexpr int IDC_TC_CURRENT_BOX = 1009;
inline constexpr int IDC_TC_CURRENT_HOURS = 1010;
inline constexpr int IDC_TC_CURRENT_SEP1 = 1011;
inline constexpr int IDC_TC_CURRENT_MINUTES = 1012;
inline constexpr int IDC_TC_CURRENT_SEP2 = 1013;
inline constexpr int IDC_TC_CURRENT_SECONDS = 1014;
inline constexpr int IDC_TC_CURRENT_SEP3 = 1015;
inline constexpr int IDC_TC_CURRENT_PICTURES = 1016;
inline constexpr int IDC_TC_CURRENT_SPIN = 1017;
inline constexpr int IDC_TC_DUMMY = 1019;
inline constexpr int IDC_TC_NEW_CAPTION = 1020;
inline constexpr int IDC_TC_NEW_BOX = 1021;
inline constexpr int IDC_TC_NEW_HOURS = 1022;
inline constexpr int IDC_TC_NEW_SEP1 = 1023;
inline constexpr int IDC_TC_NEW_MINUTES = 1024;
inline constexpr int IDC_TC_NEW_SEP2 = 1025;
inline constexpr int IDC_TC_NEW_SECONDS = 1026;
inline constexpr int IDC_TC_NEW_SEP3 = 1027;
inline constexpr int IDC_TC_NEW_PICTURES = 1028;
inline constexpr int IDC_TC_NEW_SPIN = 1029;
