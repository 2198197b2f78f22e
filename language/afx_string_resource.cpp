// The hook through which the user-interface layer's CString::LoadString finds the program's
// string resources. In a file of its own, so a program that supplies its own hook links
// without a clash.
#include "language/string_table.h"

const char* AfxFindStringResource(UINT id) {
  return FindStringResource(id);
}
