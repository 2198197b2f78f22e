// CMap: the framework's typed hash map, with the members the code calls.
#pragma once

#include <unordered_map>

#include "platform/kernel/win_types.h"

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
 public:
  // TRUE and the value when `key` is present.
  BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
    auto found = m_map.find(key);
    if (found == m_map.end()) return FALSE;
    rValue = found->second;
    return TRUE;
  }
  // Inserts or overwrites.
  void SetAt(ARG_KEY key, ARG_VALUE newValue) { m_map[key] = newValue; }
  void RemoveAll() { m_map.clear(); }
  int GetCount() const { return static_cast<int>(m_map.size()); }

 private:
  std::unordered_map<KEY, VALUE> m_map;
};
