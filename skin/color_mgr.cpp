/*
 * Colours are stored by key and resolved in GetColor, which brushes and pens also use when made.
 */
#include "skin/color_mgr.h"

CColorMgr::CColorMgr() : m_nPointSize(80), m_pszFaceName("MS Sans Serif") {}

CColorMgr::~CColorMgr() {
  m_mapColors.RemoveAll();
}

void CColorMgr::SetColor(int key, COLORREF color) {
  m_mapColors.SetAt(key, color);
}

COLORREF CColorMgr::GetColor(int key) {
  DWORD color = 0;
  // The lookup's result decides, not the value, so a key set to black (0) stays black.
  if (m_mapColors.Lookup(key, color)) return color;
  return GetSysColor(key);
}

HBRUSH CColorMgr::MakeBrush(int key) {
  return CreateSolidBrush(GetColor(key));
}

HPEN CColorMgr::MakePen(int key, int width) {
  return CreatePen(PS_SOLID, width, GetColor(key));
}
