/*
 * Hands the toolkit the code matching theLanguage's id.
 */
#include "language/toolkit_language.h"

#include "language/ui_language.h"
#include "platform/ui/app.h"

void ShowToolkitInLanguage() {
  switch (theLanguage.m_wLangId) {
    case LANG_GERMAN: AfxSetToolkitLanguage("de"); break;
    case LANG_FRENCH: AfxSetToolkitLanguage("fr"); break;
    // Matches Resolve, which also falls back to English.
    default: AfxSetToolkitLanguage("en"); break;
  }
}
