// What the drawing handles point at. Private to the layer.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

struct GdiObject {
  enum class Kind { Brush, Pen, Font };
  Kind kind;
  QColor color;
  int width = 0;
  QFont font;
  bool stock = false;  // owned by the layer; DeleteObject refuses it
};

struct IconData {
  QIcon icon;
};

struct DropData {
  std::vector<std::string> files;
};

QColor ToQColor(COLORREF color);
COLORREF FromQColor(const QColor& color);
