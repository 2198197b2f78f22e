// A program whose only code reads theLanguage: everything else it shows happens during static
// initialisation, in whatever order the linker put the objects.
#include <cstdio>

#include "language/ui_language.h"

int main() {
  std::printf("%u %d\n", static_cast<unsigned>(theLanguage.m_wLangId),
              static_cast<int>(theLanguage.m_nOffset));
  return 0;
}
