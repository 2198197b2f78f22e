// CColorMgr: colours by key, a key being a system colour index. A key without a colour of its
// own answers the system colour, asked at every call, so a manager nobody has configured draws
// in the standard dialog colours. Brushes and pens it makes belong to the caller.
#pragma once

#include "platform/ui/cmap.h"
#include "platform/ui/gdi.h"

class CColorMgr {
 public:
  CColorMgr();
  virtual ~CColorMgr();

  void SetColor(int key, COLORREF color);
  COLORREF GetColor(int key);
  // A new solid brush in the colour of `key`; null when it cannot be made.
  HBRUSH MakeBrush(int key);
  // A new solid pen `width` units wide in the colour of `key`; null when it cannot be made.
  HPEN MakePen(int key, int width);

  int m_nPointSize;           // the text font, in tenths of a point
  const char* m_pszFaceName;  // not owned
  CMap<int, int, DWORD, DWORD> m_mapColors;
};
