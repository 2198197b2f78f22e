// Base ids of the string table (res/strings.tsv). A text is loaded as its base id plus the
// current language's offset: 0 English, 1000 German, 2000 French.
#pragma once

#include "platform/kernel/win_types.h"

inline constexpr UINT IDS_LANGUAGE_ENGLISH = 20;  // names of the languages in the language list
inline constexpr UINT IDS_LANGUAGE_GERMAN = 21;
inline constexpr UINT IDS_LANGUAGE_FRENCH = 22;
inline constexpr UINT IDS_ABOUTBOX = 101;     // system-menu item that opens the About box
inline constexpr UINT IDS_UNDO_LAST = 102;    // system-menu item that takes back the last batch
inline constexpr UINT IDS_UNDO_DONE = 103;    // how many files were given back ("%d of %d")
inline constexpr UINT IDS_UNDO_NOT_DONE = 104;  // heading of the files that were not
inline constexpr UINT IDS_FILE_FILTER = 200;  // filter of the file dialog
inline constexpr UINT IDS_START_ASK_EACH = 501;
inline constexpr UINT IDS_START_KEEP = 502;
inline constexpr UINT IDS_START_SAME_FOR_ALL = 503;
inline constexpr UINT IDS_LABEL_FILES = 504;
inline constexpr UINT IDS_LABEL_CURRENT = 505;
inline constexpr UINT IDS_LABEL_NEW = 506;
