// Dialog templates as data: the frame and one row per control, positions and sizes in dialog
// units. The program's resources (res/) hold the tables; the layer builds windows from them.
#pragma once

#include <span>

#include "platform/ui/ui_types.h"

// The window class of a control; the style bits say which variant (push button or radio
// button, text or icon ...).
enum class DlgItemKind { Button, Edit, Static, ComboBox, Progress, UpDown };

struct DlgItemTemplate {
  DlgItemKind kind;
  int id;            // -1 for controls the code never addresses
  const char* text;  // creation text; "#N" names icon resource N for an SS_ICON static
  short x, y, cx, cy;
  DWORD style;  // WS_CHILD and WS_VISIBLE are implied unless noted by `hidden`
  DWORD exStyle;
  bool hidden;  // created without WS_VISIBLE
};

struct DlgTemplate {
  UINT id;
  const char* caption;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  int pointSize;
  const char* faceName;
  std::span<const DlgItemTemplate> items;
};

// Supplied by the program's resources: the template numbered `id`, or null.
const DlgTemplate* AfxFindDialogTemplate(UINT id);
