// CString: a byte string (UTF-8 here) with the handful of members the dialogs call.
#pragma once

#include <string>

#include "platform/kernel/win_types.h"

class CString {
 public:
  CString() = default;
  CString(const char* s) : m_str(s ? s : "") {}  // NOLINT: converts like the original
  CString(std::string s) : m_str(std::move(s)) {}

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  // Index of the first occurrence of `sub` at or after `start`, or -1.
  int Find(const char* sub, int start = 0) const;
  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  // Removes `count` characters from `index` on; returns the new length.
  int Delete(int index, int count = 1);

  // printf-style formatting into this string.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Loads string resource `id`; FALSE (and an empty string) when there is none.
  BOOL LoadString(UINT id);

  operator const char*() const { return m_str.c_str(); }
  const std::string& str() const { return m_str; }

  CString& operator=(const char* s) {
    m_str = s ? s : "";
    return *this;
  }
  CString& operator+=(const CString& s) {
    m_str += s.m_str;
    return *this;
  }
  CString& operator+=(const char* s) {
    m_str += s ? s : "";
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) {
    return CString(a.m_str + b.m_str);
  }
  friend CString operator+(const CString& a, const char* b) { return CString(a.m_str + b); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const char* b) { return a.m_str == b; }

 private:
  std::string m_str;
};

// Supplied by the program's resources: the text of string resource `id`, or null.
const char* AfxFindStringResource(UINT id);
