// Build step: turns the string table (tab-separated, one column per language) into C++ data,
// so the program carries every text and looks nothing up on disk.
//
//   make_string_table <strings.tsv> <output.cpp>
//
// Fails (and writes nothing) on a malformed table: a row without exactly three texts, a base
// id that is not a number below the first offset, an id given twice, an empty text or one that
// is not valid UTF-8.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned long kOffsets[] = {0, 1000, 2000};  // English, German, French

bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || (length == 2 && lead < 0xC2) || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// A C++ string literal that gives back the bytes exactly, whatever the compiler's character
// sets: everything but plain printable ASCII as a three-digit octal escape.
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_string_table <strings.tsv> <output.cpp>\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::map<unsigned long, std::string> strings;  // sorted by id
  std::string line;
  int number = 0;
  bool header = true;
  while (std::getline(input, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (header) {  // the column titles
      header = false;
      continue;
    }
    const std::vector<std::string> fields = Split(line);
    const auto fail = [&](const std::string& why) {
      std::cerr << argv[1] << ":" << number << ": " << why << "\n";
      return 1;
    };
    if (fields.size() != 4) return fail("expected a base id and three texts");
    char* end = nullptr;
    const unsigned long id = std::strtoul(fields[0].c_str(), &end, 10);
    if (fields[0].empty() || *end != '\0' || id >= kOffsets[1]) {
      return fail("base id must be a number below 1000");
    }
    for (std::size_t language = 0; language < 3; ++language) {
      const std::string& text = fields[language + 1];
      if (text.empty() || !IsValidUtf8(text)) return fail("empty text or not UTF-8");
      if (!strings.emplace(id + kOffsets[language], text).second) return fail("id given twice");
    }
  }

  std::ostringstream out;
  out << "// Generated from the string table by make_string_table. Do not edit.\n"
      << "#include \"language/string_table.h\"\n\n"
      << "constinit const STRINGRESOURCE g_stringResources[] = {\n";
  for (const auto& [id, text] : strings) out << "    {" << id << ", " << Literal(text) << "},\n";
  out << "};\n"
      << "constinit const std::size_t g_stringResourceCount = " << strings.size() << ";\n";

  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << out.str();
  output.close();
  if (!output) {
    std::cerr << argv[2] << ": cannot be written\n";
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
