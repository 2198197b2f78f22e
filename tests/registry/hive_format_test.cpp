// The text form of a hive: what a value looks like in the file, that the file gives back every
// byte, and that a file which is not a complete hive is recognised as such.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/hive_file.h"

using registry_detail::Hive;
using registry_detail::HiveKey;
using registry_detail::HiveValue;
using registry_detail::ParseHive;
using registry_detail::SerializeHive;

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

std::string WithNul(const std::string& text) {
  return text + '\0';
}

std::string OneKeyFile(const std::string& valueLines) {
  return "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n" + valueLines + "\n";
}

struct ValueCase {
  const char* what;
  HiveValue value;
  const char* line;  // the value's line in the file
};

// Every value written in one form and read back from that exact text: a fault shared by the
// writer and the reader cannot hide behind a round trip.
TEST(HiveFormat, EachValueHasItsFormAndComesBackExactly) {
  const ValueCase cases[] = {
      {"text with spaces, umlauts, quote and backslash",
       {"LastDirectory", 1, WithNul("/home/anna/Meine Videos/M\xC3\xBCller \"x\"\\y")},
       "\"LastDirectory\"=\"/home/anna/Meine Videos/M\xC3\xBCller \\\"x\\\"\\\\y\""},
      {"empty text", {"Empty", 1, WithNul("")}, "\"Empty\"=\"\""},
      {"default value", {"", 1, WithNul("42")}, "@=\"42\""},
      {"name with quote and backslash",
       {"a\"b\\c", 4, Bytes({1, 0, 0, 0})},
       "\"a\\\"b\\\\c\"=dword:00000001"},
      {"text without its NUL", {"Language", 1, "GER"}, "\"Language\"=hex(1):47,45,52"},
      {"text with a line break", {"T", 1, WithNul("a\nb")}, "\"T\"=hex(1):61,0a,62,00"},
      {"text with a NUL inside",
       {"T", 1, WithNul(std::string("a\0b", 3))},
       "\"T\"=hex(1):61,00,62,00"},
      {"text that is not UTF-8", {"T", 1, WithNul("\xC3(")}, "\"T\"=hex(1):c3,28,00"},
      {"dword", {"Count", 4, Bytes({0x2a, 0, 0, 0x80})}, "\"Count\"=dword:8000002a"},
      {"dword of the wrong size", {"Count", 4, Bytes({1, 2, 3})}, "\"Count\"=hex(4):01,02,03"},
      {"binary", {"Blob", 3, Bytes({0, 0xff, 0x0a})}, "\"Blob\"=hex:00,ff,0a"},
      {"empty binary", {"Blob", 3, ""}, "\"Blob\"=hex:"},
      {"expandable text", {"Path", 2, WithNul("%H%")}, "\"Path\"=hex(2):25,48,25,00"},
      {"other type", {"X", 0x1234, Bytes({7})}, "\"X\"=hex(1234):07"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    Hive hive{"HKEY_CURRENT_USER", {}};
    bool created = false;
    hive.Create({"K"}, &created).values.push_back(c.value);
    const std::string file = OneKeyFile(std::string(c.line) + "\n");
    EXPECT_EQ(SerializeHive(hive), file);

    Hive parsed;
    ASSERT_TRUE(ParseHive(file, "HKEY_CURRENT_USER", &parsed));
    HiveKey* key = parsed.Find({"K"});
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 1u);
    EXPECT_EQ(key->values[0].name, c.value.name);
    EXPECT_EQ(key->values[0].type, c.value.type);
    EXPECT_EQ(key->values[0].data, c.value.data);
  }
}

TEST(HiveFormat, LongHexListsGoOnOverShortLines) {
  HiveValue value{"AllBytes", 3, {}};
  for (int b = 0; b < 256; ++b) value.data += static_cast<char>(b);
  Hive hive{"HKEY_CURRENT_USER", {}};
  bool created = false;
  hive.Create({"K"}, &created).values.push_back(value);
  const std::string file = SerializeHive(hive);

  std::size_t start = 0;
  int continued = 0;
  while (start < file.size()) {
    const std::size_t end = file.find('\n', start);
    const std::string line = file.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    if (!line.empty() && line.back() == '\\') ++continued;
    start = end + 1;
  }
  EXPECT_GT(continued, 5);
  EXPECT_NE(file.find("\"AllBytes\"=hex:00,01,02,"), std::string::npos);

  Hive parsed;
  ASSERT_TRUE(ParseHive(file, "HKEY_CURRENT_USER", &parsed));
  ASSERT_NE(parsed.Find({"K"}), nullptr);
  EXPECT_EQ(parsed.Find({"K"})->values.at(0).data, value.data);
}

// Keys come out in the order they were made, every parent with a section of its own, as an
// export would list them.
TEST(HiveFormat, WritesEveryKeyOnceWithItsParents) {
  Hive hive{"HKEY_USERS", {}};
  bool created = false;
  hive.Create({".DEFAULT", "Software", "Corvane", "Velloq Settings"}, &created)
      .values.push_back({"Language", 1, WithNul("FRE")});
  hive.Create({".DEFAULT", "Software", "Other"}, &created);
  EXPECT_EQ(SerializeHive(hive),
            "REGEDIT4\n\n"
            "[HKEY_USERS\\.DEFAULT]\n\n"
            "[HKEY_USERS\\.DEFAULT\\Software]\n\n"
            "[HKEY_USERS\\.DEFAULT\\Software\\Corvane]\n\n"
            "[HKEY_USERS\\.DEFAULT\\Software\\Corvane\\Velloq Settings]\n"
            "\"Language\"=\"FRE\"\n\n"
            "[HKEY_USERS\\.DEFAULT\\Software\\Other]\n\n");
}

// What a person editing the file may write: CRLF line ends, comments, blank lines, other
// letter case, a section without its parents, a value given twice.
TEST(HiveFormat, ReadsAHandEditedFile) {
  const std::string file =
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "; settings\r\n"
      "\r\n"
      "[hkey_current_user\\Software\\Corvane\\Lumeno]   \r\n"
      "\"LastDirectory\" = \"/old\"\r\n"
      "\"lastdirectory\"=\"/new\"\r\n"
      "\"Flags\"=hex:0A,Ff, \\\r\n"
      "    00\r\n"
      "\"N\"=dword:0000002A\r\n";
  Hive hive;
  ASSERT_TRUE(ParseHive(file, "HKEY_CURRENT_USER", &hive));
  HiveKey* key = hive.Find({"software", "CORVANE", "Lumeno"});
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 3u);
  EXPECT_EQ(key->values[0].name, "LastDirectory");
  EXPECT_EQ(key->values[0].data, WithNul("/new"));
  EXPECT_EQ(key->values[1].data, Bytes({0x0a, 0xff, 0x00}));
  EXPECT_EQ(key->values[2].data, Bytes({0x2a, 0, 0, 0}));
  EXPECT_NE(hive.Find({"Software"}), nullptr);
}

// A file cut short, damaged or meant for another hive is not a hive: reading it must not give
// a part of it (and the store then refuses to write over it).
TEST(HiveFormat, RefusesWhatIsNotACompleteHive) {
  const char* const broken[] = {
      "",
      "REGEDIT",
      "REGEDIT5\n",
      "[HKEY_CURRENT_USER\\A]\n\"x\"=\"y\"\n",
      "REGEDIT4\n\"x\"=\"value before any key\"\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Cor",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"LastDir",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"LastDirectory\"=\"/home/an",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"ends in an escape\\",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"unknown \\q escape\"\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:0000002\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,0",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\\\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex(:01\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=-\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\nnot a value\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"y\" trailing\n",
      "REGEDIT4\n[-HKEY_CURRENT_USER\\A]\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\\\A]\n",
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n",
      "REGEDIT4\n[HKEY_CURRENT_USERS\\Software]\n",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    Hive hive;
    EXPECT_FALSE(ParseHive(text, "HKEY_CURRENT_USER", &hive));
    EXPECT_TRUE(hive.root.children.empty());
  }
}

// A file as a person keeps it: notes above the sections and between values, blank lines of
// their own choosing, a section given twice. A save must put every note back where it stood,
// around whatever the program changed.
TEST(HiveFormat, CommentsAndBlankLinesStayWhereTheyStood) {
  const std::string file =
      "REGEDIT4\r\n"
      "; Sabrel settings, kept by hand\r\n"
      "\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\r\n"
      "; where Browse opens\r\n"
      "\"LastDirectory\"=\"/old\"\r\n"
      "\r\n"
      ";[HKEY_CURRENT_USER\\Software\\Disabled]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\r\n"
      "\"Language\"=\"GER\"   \r\n"
      "; moved here from another machine\r\n"
      "[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\r\n"
      "\"Extra\"=\"x\"\r\n"
      "\r\n"
      "; end\r\n";
  Hive hive;
  ASSERT_TRUE(ParseHive(file, "HKEY_CURRENT_USER", &hive));

  // Unchanged, the file keeps its lines (with LF line ends and without trailing blanks).
  EXPECT_EQ(SerializeHive(hive),
            "REGEDIT4\n"
            "; Sabrel settings, kept by hand\n"
            "\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n"
            "; where Browse opens\n"
            "\"LastDirectory\"=\"/old\"\n"
            "; moved here from another machine\n"
            "\"Extra\"=\"x\"\n"
            "\n"
            ";[HKEY_CURRENT_USER\\Software\\Disabled]\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n"
            "\"Language\"=\"GER\"\n"
            "\n"
            "; end\n");

  // A changed value, a new value and a new key.
  HiveKey* lumeno = hive.Find({"Software", "Corvane", "Lumeno"});
  ASSERT_NE(lumeno, nullptr);
  lumeno->FindValue("LastDirectory")->data = WithNul("/new");
  lumeno->values.push_back({"Added", 1, WithNul("y")});
  bool created = false;
  hive.Create({"Software", "Other"}, &created).values.push_back({"V", 1, WithNul("z")});
  EXPECT_EQ(SerializeHive(hive),
            "REGEDIT4\n"
            "; Sabrel settings, kept by hand\n"
            "\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n"
            "; where Browse opens\n"
            "\"LastDirectory\"=\"/new\"\n"
            "; moved here from another machine\n"
            "\"Extra\"=\"x\"\n"
            "\"Added\"=\"y\"\n"
            "\n"
            ";[HKEY_CURRENT_USER\\Software\\Disabled]\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n"
            "\"Language\"=\"GER\"\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Other]\n"
            "\"V\"=\"z\"\n"
            "\n"
            "; end\n");
}

// What the program writes, read and written again, is the same file: saves never let blank
// lines pile up or sections appear.
TEST(HiveFormat, ASavedFileSavedAgainIsTheSame) {
  Hive hive{"HKEY_CURRENT_USER", {}};
  bool created = false;
  hive.Create({"Software", "Corvane", "Lumeno"}, &created)
      .values.push_back({"LastDirectory", 1, WithNul("/home/anna")});
  hive.Create({"Software", "Corvane", "Velloq Settings"}, &created)
      .values.push_back({"Language", 1, WithNul("FRE")});
  const std::string once = SerializeHive(hive);
  for (const std::string& file : {once, std::string("REGEDIT4\n\n"),
                                  std::string("REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"1\"\n")}) {
    SCOPED_TRACE(file);
    Hive parsed;
    ASSERT_TRUE(ParseHive(file, "HKEY_CURRENT_USER", &parsed));
    EXPECT_EQ(SerializeHive(parsed), file);
  }
}

// The user who mends a damaged file is told which line and what is wrong with it.
TEST(HiveFormat, SaysWhichLineDoesNotParseAndWhy) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"REGEDIT5\n", "line 1: the file does not start with the line REGEDIT4"},
      {"REGEDIT4\n\"x\"=\"y\"\n", "line 2: a value before the first [section]"},
      {"REGEDIT4\n; note\n\n[HKEY_CURRENT_USER\\A]\n\"Dir\"=\"/home/an",
       "line 5: a quoted text that does not end on its line"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"a \\q\"\n",
       "line 3: a backslash in quotes that is not followed by \\ or \""},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:2a\n",
       "line 3: a dword: that is not eight hex digits"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\\\n  02,\\\n",
       "line 4: the file ends where a hex list was to go on"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\\\n  0g\n",
       "line 4: a hex list that is not two-digit hex bytes separated by commas"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", "line 2: a section outside HKEY_CURRENT_USER"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A\n", "line 2: a [section that does not end in ]"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n  x = 1\n",
       "line 3: neither a [section], a value, a ; comment nor blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Hive hive;
    std::string error;
    EXPECT_FALSE(ParseHive(c.text, "HKEY_CURRENT_USER", &hive, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
