/*
 * Finds texts by binary search in the id-sorted table.
 */
#include "language/string_table.h"

#include <algorithm>

const char* FindStringResource(UINT id) {
  const STRINGRESOURCE* end = g_stringResources + g_stringResourceCount;
  const STRINGRESOURCE* found = std::lower_bound(
      g_stringResources, end, id,
      [](const STRINGRESOURCE& entry, UINT wanted) { return entry.m_nId < wanted; });
  // For a missing id, lower_bound stops at the next higher one.
  return (found != end && found->m_nId == id) ? found->m_pszText : nullptr;
}
