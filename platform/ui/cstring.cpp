/*
 * Implements searching, cutting and formatting for CString on top of its std::string. Positions
 * and counts are in bytes. Left and Mid clamp arguments that are out of range, whereas Find
 * answers -1 and Delete leaves the text unchanged.
 */
#include "platform/ui/cstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

int CString::Find(const char* sub, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  std::size_t pos = m_str.find(sub, static_cast<std::size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(m_str.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Mid(int first) const {
  return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  // Relies on `first` being clamped already, so the upper bound is not negative: on "abcde",
  // Mid(3, 9) gets count 2 and returns "de", and Mid(9, 1) returns an empty string.
  count = std::clamp(count, 0, GetLength() - first);
  return CString(m_str.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Delete(int index, int count) {
  if (index >= 0 && index < GetLength() && count > 0) {
    count = std::min(count, GetLength() - index);
    m_str.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
  }
  return GetLength();
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up the list it is given, so it works on a copy and `args` stays fresh
  // for the pass that writes.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    m_str.clear();
  } else {
    // The result is built aside, so an argument may point into this string's own text.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    m_str = std::move(out);
  }
  va_end(args);
}
