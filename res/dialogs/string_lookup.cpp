// The window layer loads string resources from the program's string table.
#include "language/string_table.h"
#include "platform/ui/cstring.h"

const char* AfxFindStringResource(UINT id) {
  return FindStringResource(id);
}
