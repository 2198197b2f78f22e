// A program that starts as the dialog program does (the language is read while it starts)
// and then, like a Browse, changes to the folder named by its argument and stores the language
// and that folder.
#include <unistd.h>

#include "io/reg_setting.h"
#include "language/ui_language.h"

int main(int argc, char** argv) {
  if (argc != 2 || ::chdir(argv[1]) != 0) return 2;
  theLanguage.m_wLangId = LANG_FRENCH;
  theLanguage.Resolve();
  theLanguage.WriteToRegistry();
  const bool stored = WriteRegSetting(g_regLastDirectory.m_hRoot, g_regLastDirectory.m_pszSubKey,
                                      g_regLastDirectory.m_pszValueName, argv[1],
                                      g_regLastDirectory.m_nType, nullptr) == 1;
  return stored ? 0 : 1;
}
