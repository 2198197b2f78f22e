// Every text of the string table in each of the three languages, byte for byte as UTF-8.
#include "language/string_table.h"

#include <gtest/gtest.h>

#include <string>

#include "language/ui_language.h"
#include "res/string_ids.h"

namespace {

// One text in its three languages. Literals are broken after some hex escapes because the escape
// would otherwise take in a following letter such as the "c" of "ckg".
struct Row {
  UINT baseId;
  const char* english;
  const char* german;
  const char* french;
};

// The expected texts are written out a second time here, so a change to the table needs the same
// change in this list or the test fails.
constexpr Row kRows[] = {
    {IDS_LANGUAGE_ENGLISH, "English", "Englisch", "Anglais"},
    {IDS_LANGUAGE_GERMAN, "German", "Deutsch", "Allemand"},
    {IDS_LANGUAGE_FRENCH, "French", "Franz\xC3\xB6sisch",
     "Fran\xC3\xA7"
     "ais"},
    {IDS_ABOUTBOX, "Ab&out Lumeno ...", "Ab&out Lumeno ...", "Ab&out Lumeno ..."},
    {IDS_UNDO_LAST, "&Undo last conversion",
     "Letzte Konvertierung &r\xC3\xBC"
     "ckg\xC3\xA4ngig machen",
     "&Annuler la derni\xC3\xA8re conversion"},
    {IDS_UNDO_DONE, "%d of %d files have their time codes of before the last conversion back.",
     "%d von %d Dateien haben wieder ihre Timecodes von vor der letzten Konvertierung.",
     "%d fichiers sur %d ont retrouv\xC3\xA9 leurs codes temporels d'avant la derni\xC3\xA8re "
     "conversion."},
    {IDS_UNDO_NOT_DONE, "Not given back:",
     "Nicht zur\xC3\xBC"
     "ckgesetzt:",
     "Non r\xC3\xA9tablis :"},
    {IDS_FILE_FILTER,
     "MPEG Files|*.mp2;*.m2v;*.mpv;*.mpg;*.mpeg;*.vob;*.ts;*.m2ts;*.mts;*.mxf;*.mov;*.mp4;*.m4v;*.3gp|All Files (*.*)|*.*||",
     "MPEG-Dateien|*.mp2;*.m2v;*.mpv;*.mpg;*.mpeg;*.vob;*.ts;*.m2ts;*.mts;*.mxf;*.mov;*.mp4;*.m4v;*.3gp|Alle Dateien (*.*)|*.*||",
     "Fichiers MPEG|*.mp2;*.m2v;*.mpv;*.mpg;*.mpeg;*.vob;*.ts;*.m2ts;*.mts;*.mxf;*.mov;*.mp4;*.m4v;*.3gp|Tous Fichiers "
     "(*.*)|*.*||"},
    {IDS_START_ASK_EACH, "Ask for new start timecode", "Neuen Start-Timecode eingeben",
     "Entrer nouveau code temporel d'entr\xC3\xA9"
     "e"},
    {IDS_START_KEEP, "Use timecode of current file", "Timecode der aktuellen Datei benutzen",
     "Utiliser le code temporel du fichier actuel"},
    {IDS_START_SAME_FOR_ALL, "Use same timecode for all files",
     "Denselben Timecode f\xC3\xBCr alle Dateien benutzen",
     "Utiliser le m\xC3\xAAme code temporel pour tous fichiers"},
    {IDS_LABEL_FILES, "Files", "Dateien", "Fichiers"},
    {IDS_LABEL_CURRENT, "Current", "Aktuell", "Actuel"},
    {IDS_LABEL_NEW, "New", "Neu", "Nouveau"},
};

// Walks the list by id and then compares the totals: the loop finds missing or altered texts, the
// count finds texts that were added to the table but not to kRows.
TEST(StringTable, EveryTextLoadsInEachLanguage) {
  for (const Row& row : kRows) {
    const char* texts[3] = {row.english, row.german, row.french};
    for (int language = 0; language < 3; ++language) {
      // English sits at the base id, German 1000 above and French 2000 above; a base id of 20
      // would be looked up as 20, 1020 and 2020.
      const UINT id = row.baseId + 1000 * static_cast<UINT>(language);
      const char* text = FindStringResource(id);
      // Has to stop the test, since building a std::string from a null pointer is undefined.
      ASSERT_NE(text, nullptr) << "string " << id;
      EXPECT_EQ(std::string(text), texts[language]) << "string " << id;
    }
  }
  EXPECT_EQ(g_stringResourceCount, 3 * std::size(kRows)) << "a text not listed here";
}

// An id without a text must give null and not a neighbouring entry. 1019 is 19 with the German
// offset, 3020 lies where a fourth language would be, and 0xFFFFFFFF is the largest UINT.
TEST(StringTable, NumbersBetweenTheTextsHaveNone) {
  for (UINT id : {0u, 19u, 23u, 105u, 1019u, 1507u, 2507u, 3020u, 0xFFFFFFFFu}) {
    EXPECT_EQ(FindStringResource(id), nullptr) << id;
  }
}

// The name of each language is loaded in the language in force: base id plus its offset.
TEST(StringTable, TextsLoadInTheCurrentLanguage) {
  // The constructor picks a language from the machine's own settings; that choice does not matter
  // here because each round overwrites it.
  CUILanguage language;
  const struct {
    WORD langId;
    const char* frenchName;
  } cases[] = {{LANG_ENGLISH, "French"},
               {LANG_GERMAN, "Franz\xC3\xB6sisch"},
               {LANG_FRENCH,
                "Fran\xC3\xA7"
                "ais"}};
  for (const auto& c : cases) {
    language.m_wLangId = c.langId;
    // Setting the id alone leaves the old offset in place; Resolve brings the offset in line with
    // it, and LoadText depends on that offset. The same base id must therefore give three
    // different texts.
    language.Resolve();
    ASSERT_NE(language.LoadText(IDS_LANGUAGE_FRENCH), nullptr);
    EXPECT_STREQ(language.LoadText(IDS_LANGUAGE_FRENCH), c.frenchName);
  }
}

}  // namespace
