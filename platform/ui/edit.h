#pragma once

#include "platform/ui/wnd.h"

// Every text change sends EN_CHANGE to the parent, whether the user typed it or the program
// set it; a text set by the program empties the undo buffer, so CanUndo is TRUE only after
// the user's own typing, pasting or deleting.
class CEdit : public CWnd {
 public:
  void LimitText(int nChars = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
  BOOL CanUndo() const { return static_cast<BOOL>(SendMessage(EM_CANUNDO)); }
};
