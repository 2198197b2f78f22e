// The string resources of all three languages, built into the program from res/strings.tsv.
// Resource N is the English text of base id N, N + 1000 the German and N + 2000 the French one;
// the base ids are in res/string_ids.h.
#pragma once

#include <cstddef>

#include "platform/kernel/win_types.h"

struct STRINGRESOURCE {
  UINT m_nId;
  const char* m_pszText;  // UTF-8
};

// Sorted by id; constant data, usable during static initialisation.
extern const STRINGRESOURCE g_stringResources[];
extern const std::size_t g_stringResourceCount;

// The text of string resource id, or nullptr when there is none.
const char* FindStringResource(UINT id);

// The same, under the name the user-interface layer's CString::LoadString calls.
const char* AfxFindStringResource(UINT id);
