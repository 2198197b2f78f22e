// CColorLabel: a static text that paints itself completely, in the colours and font of the
// colour manager it also is: a rectangle over the client area filled and framed in the
// COLOR_BTNFACE colour, the text on top in the COLOR_BTNTEXT colour. It keeps the text it is
// given in a member of its own; the window's own text stays the creation text.
#pragma once

#include "platform/ui/static.h"
#include "skin/color_mgr.h"

class CColorLabel : public CStatic, public CColorMgr {
 public:
  CColorLabel();
  ~CColorLabel() override;

  CString m_strText;  // the text painted; the creation text when nothing was set

 protected:
  LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
  void OnPaint();
  DECLARE_MESSAGE_MAP()
};
