// Kept apart from cstring.cpp so that a program without string resources can use CString.
#include "platform/ui/cstring.h"

BOOL CString::LoadString(UINT id) {
  const char* text = AfxFindStringResource(id);
  m_str = text ? text : "";
  return !m_str.empty();
}
