/*
 * Turns REGEDIT4 text into a tree of keys and values and writes such a tree back as text.
 * ParseHive clears the target and runs a Parser over the lines: a section line selects the current
 * key, and the value lines after it are stored there. Comment and blank lines collect in m_pending
 * until a new key or value takes them over, and what is left at the end becomes the hive's
 * trailing text. SerializeHive walks the tree depth first and picks for each value a form that the
 * parser reads back to the same type and bytes. Lookups outside the parser go through the child
 * and value lists one by one, under the same ASCII case folding as the parser's indexes.
 */
#include "platform/registry/hive_file.h"

#include <cstdio>
#include <unordered_map>
#include <utility>

namespace registry_detail {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::size_t kHexLineWidth = 78;  // where a long hex list is continued on a new line

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // The leads C0 and C1 are left out because they could only encode values below 0x80, which
      // have a one-byte form.
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      // Each following byte adds its low six bits. For E2 82 AC the code goes from 0x2 to 0x82 to
      // 0x20AC.
      code = (code << 6) | (next & 0x3Fu);
    }
    // The lead byte ranges alone let through E0 80 80 (too long a form), ED A0 80 (a surrogate)
    // and F4 90 80 80 (above the limit), so the finished code is tested as well.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A REG_SZ that the quoted form gives back byte for byte.
bool IsPlainText(const HiveValue& value) {
  // Text without a closing NUL, or with no bytes at all, has to go out as hex: the quoted form
  // gains a NUL on reading and would come back longer.
  if (value.type != 1 || value.data.empty() || value.data.back() != '\0') return false;
  std::string_view text(value.data.data(), value.data.size() - 1);
  for (char c : text) {
    // A line end inside the quotes would split the value over two lines. The stored bytes 61 0a 00
    // are therefore written as hex(1):61,0a,00.
    if (c == '\0' || IsControl(static_cast<unsigned char>(c))) return false;
  }
  return IsValidUtf8(text);
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// Reads a quoted text starting at text[*pos] == '"'; leaves *pos after the closing quote. On
// failure *why says what is wrong.
bool ParseQuoted(std::string_view text, std::size_t* pos, std::string* out, const char** why) {
  std::size_t i = *pos + 1;
  out->clear();
  while (i < text.size()) {
    char c = text[i++];
    if (c == '"') {
      *pos = i;
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character escapes nothing, so the text counts as not closed.
      if (i >= text.size()) break;
      if (text[i] != '\\' && text[i] != '"') {
        *why = "a backslash in quotes that is not followed by \\ or \"";
        return false;
      }
      c = text[i++];
    }
    *out += c;
  }
  *why = "a quoted text that does not end on its line";
  return false;
}

// The form in which names are compared: ASCII letters in lower case.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool ParseHexList(std::string_view list, std::string* bytes) {
  bytes->clear();
  list = TrimRight(TrimLeft(list));
  // An empty list is valid and gives a value of no bytes, which is what AppendValue writes for
  // empty data.
  if (list.empty()) return true;
  while (true) {
    list = TrimLeft(list);
    // Also refuses a comma with nothing after it, since the list is then empty here.
    if (list.size() < 2) return false;
    const int high = HexDigit(list[0]);
    const int low = HexDigit(list[1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
    list = TrimLeft(list.substr(2));
    if (list.empty()) return true;
    if (list.front() != ',') return false;
    list.remove_prefix(1);
  }
}

// One pass over the text. Names are found through hash indexes that live as long as the pass,
// so a key with many values or children costs no more than its lines.
class Parser {
 public:
  // Keeps views of the text and the root name, not copies, so both must outlive the parser.
  Parser(std::string_view text, std::string_view rootName, Hive* hive)
      : m_text(text), m_rootName(rootName), m_hive(hive) {}

  // Stops at the first line that fails and leaves the hive partly filled; ParseHive then clears
  // it.
  bool Run() {
    // The byte order mark is cut off before the first line is read, as it would otherwise make the
    // header comparison fail.
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_text.remove_prefix(3);
    std::string_view line;
    if (!NextLine(&line) || TrimRight(line) != kHeader) {
      return Fail("the file does not start with the line REGEDIT4");
    }
    while (NextLine(&line)) {
      line = TrimRight(line);
      if (TrimLeft(line).empty() || line.front() == ';') {
        m_pending.append(line);  // empty when blank: trailing blanks are gone
        m_pending += '\n';
        continue;
      }
      bool ok = false;
      if (line.front() == '[') {
        ok = ParseSection(line);
      } else if (line.front() == '"' || line.front() == '@') {
        ok = ParseValue(line);
      } else {
        ok = Fail("neither a [section], a value, a ; comment nor blank");
      }
      if (!ok) return false;
    }
    m_hive->trailing = std::move(m_pending);
    return true;
  }

  const std::string& Error() const { return m_error; }

 private:
  bool NextLine(std::string_view* line) {
    // A line end at the very end of the text does not yield an extra empty line. After a last line
    // without one, m_pos stands one past the size, hence >= and not ==.
    if (m_pos >= m_text.size()) return false;
    std::size_t end = m_text.find('\n', m_pos);
    if (end == std::string_view::npos) end = m_text.size();
    *line = m_text.substr(m_pos, end - m_pos);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    m_pos = end + 1;
    ++m_lineNumber;
    return true;
  }

  // Gives back false in every case, so that a caller can report and leave in one statement. The
  // number is that of the line read last, which for a continued hex list is its latest
  // continuation line.
  bool Fail(const char* reason) {
    m_error = "line " + std::to_string(m_lineNumber) + ": " + reason;
    return false;
  }

  bool ParseSection(std::string_view line) {
    if (line.size() < 2 || line.back() != ']') return Fail("a [section that does not end in ]");
    if (line[1] == '-') return Fail("a [-section] (the removal of a key) is not taken in");
    std::string_view path = line.substr(1, line.size() - 2);
    std::string_view root = path.substr(0, path.find('\\'));
    if (!NamesEqual(root, m_rootName)) {
      m_error =
          "line " + std::to_string(m_lineNumber) + ": a section outside " + std::string(m_rootName);
      return false;
    }
    path.remove_prefix(root.size());
    std::vector<std::string> components;
    // Here path is empty for the root's own section, or starts with a backslash. From
    // HKEY_USERS\A\B the remainder is \A\B, and dropping the first character leaves A\B to be
    // split. A root followed by a lone backslash is refused.
    if (!path.empty()) {
      path.remove_prefix(1);
      if (path.empty() || !SplitKeyPath(std::string(path).c_str(), &components)) {
        return Fail("a key path with an empty name or a control character");
      }
    }
    HiveKey* key = &m_hive->root;
    for (const std::string& name : components) {
      // A first lookup inserts a null pointer, and the reference lets the new child be entered in
      // the index without a second search.
      HiveKey*& child = m_children[key][Folded(name)];
      if (child == nullptr) {
        child = &key->AddChild(name);
        child->listed = false;  // until its own section comes
      }
      key = child;
    }
    // A section given a second time adds to the first; the lines before it go to what follows.
    if (!key->listed) {
      key->listed = true;
      key->leading = std::move(m_pending);
      // A moved-from string has no specified content, so it is emptied explicitly before new lines
      // are collected.
      m_pending.clear();
    }
    m_key = key;
    return true;
  }

  bool ParseValue(std::string_view line) {
    if (m_key == nullptr) return Fail("a value before the first [section]");
    HiveValue value;
    std::size_t pos = 1;  // after '@'
    const char* why = nullptr;
    if (line.front() == '"') {
      pos = 0;
      if (!ParseQuoted(line, &pos, &value.name, &why)) return Fail(why);
    }
    std::string_view rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest.front() != '=') return Fail("a value name without = after it");
    rest = TrimLeft(rest.substr(1));
    if (!ParseData(rest, &value)) return false;
    // The data has been parsed by now, so a line that fails never enters the index. kNone marks a
    // name seen for the first time.
    std::size_t& index = m_values[m_key].try_emplace(Folded(value.name), kNone).first->second;
    // The comment lines before a repeated value stay in m_pending and go to the next new value or
    // section, or to the end of the file.
    if (index != kNone) {  // given twice: the last one holds, in the place of the first
      HiveValue& old = m_key->values[index];
      old.type = value.type;
      old.data = std::move(value.data);
    } else {
      index = m_key->values.size();
      value.leading = std::move(m_pending);
      m_pending.clear();
      m_key->values.push_back(std::move(value));
    }
    return true;
  }

  bool ParseData(std::string_view data, HiveValue* value) {
    if (!data.empty() && data.front() == '"') {
      std::size_t pos = 0;
      const char* why = nullptr;
      if (!ParseQuoted(data, &pos, &value->data, &why)) return Fail(why);
      if (!TrimLeft(data.substr(pos)).empty()) return Fail("more after the closing quote");
      value->type = 1;
      // The quoted form leaves out the closing NUL, and the stored bytes include it.
      value->data += '\0';
      return true;
    }
    if (data.substr(0, 6) == "dword:") {
      std::string_view digits = data.substr(6);
      std::uint32_t number = 0;
      bool ok = digits.size() == 8;
      for (char c : digits) {
        const int digit = HexDigit(c);
        ok = ok && digit >= 0;
        // A bad digit is -1 and wraps in the unsigned sum, which does no harm because ok is
        // already false and the number is dropped.
        number = number * 16 + static_cast<std::uint32_t>(digit);
      }
      if (!ok) return Fail("a dword: that is not eight hex digits");
      value->type = 4;
      value->data.clear();
      // Stored lowest byte first whatever the machine's byte order: dword:0000002a becomes 2a 00
      // 00 00.
      for (int i = 0; i < 4; ++i) value->data += static_cast<char>((number >> (8 * i)) & 0xFFu);
      return true;
    }
    if (data.substr(0, 4) != "hex:" && data.substr(0, 4) != "hex(") {
      return Fail("a value that is neither \"text\", dword:, hex: nor hex(type):");
    }
    std::size_t colon = data.find(':');
    if (data[3] == ':') {
      value->type = 3;
    } else {
      // For hex(2):25,48,00 the colon is at index 6, so this takes "2)", and the bracket is cut
      // off below. Without a colon the piece is empty and the value is refused. Nine characters
      // are eight digits and the bracket.
      std::string_view digits = data.substr(4, colon == std::string_view::npos ? 0 : colon - 4);
      bool ok = !digits.empty() && digits.size() <= 9 && digits.back() == ')';
      if (ok) digits.remove_suffix(1);
      std::uint64_t type = 0;
      for (char c : digits) {
        const int digit = HexDigit(c);
        ok = ok && digit >= 0;
        type = type * 16 + static_cast<std::uint64_t>(digit);
      }
      if (!ok || digits.empty() || type > 0xFFFFFFFFu) {
        return Fail("a hex(type): whose type is not a hex number of at most eight digits");
      }
      value->type = static_cast<DWORD>(type);
    }
    // A long list goes on over lines that end in a backslash.
    std::string list(data.substr(colon + 1));
    // Continuation lines are taken from NextLine here, so Run never sees them. The backslash is
    // removed and the lines are joined before the list is parsed.
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      std::string_view next;
      if (!NextLine(&next)) return Fail("the file ends where a hex list was to go on");
      list += TrimRight(TrimLeft(next));
    }
    if (!ParseHexList(list, &value->data)) {
      return Fail("a hex list that is not two-digit hex bytes separated by commas");
    }
    return true;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::string_view m_text;
  std::string_view m_rootName;
  Hive* m_hive;
  HiveKey* m_key = nullptr;
  std::size_t m_pos = 0;
  std::size_t m_lineNumber = 0;
  std::string m_pending;  // comment and blank lines not yet given to what follows them
  std::string m_error;
  // Keyed by the parent's address. Children are allocated one by one, so their addresses hold
  // while the vector of pointers grows.
  std::unordered_map<const HiveKey*, std::unordered_map<std::string, HiveKey*>> m_children;
  // Holds positions, not pointers, because the values vector moves its elements when it grows.
  std::unordered_map<const HiveKey*, std::unordered_map<std::string, std::size_t>> m_values;
};

void AppendValue(std::string& out, const HiveValue& value) {
  out += value.leading;
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  if (IsPlainText(value)) {
    AppendQuoted(out, std::string_view(value.data.data(), value.data.size() - 1));
    out += '\n';
    return;
  }
  char text[32];
  // A value of type 4 with any other length cannot be put in eight digits and falls through to
  // hex(4).
  if (value.type == 4 && value.data.size() == 4) {
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    std::snprintf(text, sizeof text, "dword:%08x\n", static_cast<unsigned>(number));
    out += text;
    return;
  }
  if (value.type == 3) {
    out += "hex:";
  } else {
    std::snprintf(text, sizeof text, "hex(%x):", static_cast<unsigned>(value.type));
    out += text;
  }
  std::size_t lineStart = out.rfind('\n') + 1;
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(value.data[i]));
    out += text;
    // No comma after the last byte, since ParseHexList refuses one there.
    if (i + 1 == value.data.size()) break;
    out += ',';
    // Asks whether another byte and its comma still fit. A continuation line has two blanks and 25
    // bytes with commas, 77 characters, and the backslash makes it 78.
    if (out.size() - lineStart + 3 > kHexLineWidth) {
      out += "\\\n  ";
      lineStart = out.size() - 2;
    }
  }
  out += '\n';
}

void AppendKey(std::string& out, const HiveKey& key, const std::string& path) {
  // A key known only as a parent is skipped here, but its children are still written with their
  // full path, and reading that path makes the parent again.
  if (key.listed || !key.values.empty()) {
    out += key.leading;
    out += '[';
    out += path;
    out += "]\n";
    for (const HiveValue& value : key.values) AppendValue(out, value);
  }
  for (const auto& child : key.children) AppendKey(out, *child, path + '\\' + child->name);
}

}  // namespace

// Bytes outside A to Z must match exactly, so accented letters that differ in case are different
// names.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

HiveKey::HiveKey(const HiveKey& other)
    : name(other.name), values(other.values), leading(other.leading), listed(other.listed) {
  children.reserve(other.children.size());
  // Children are held by unique_ptr and have to be cloned; this constructor calls itself for each
  // subtree.
  for (const auto& child : other.children) children.push_back(std::make_unique<HiveKey>(*child));
}

HiveKey& HiveKey::operator=(const HiveKey& other) {
  // The copy is complete before the old tree is released, so other may be a key below this one.
  if (this != &other) *this = HiveKey(other);
  return *this;
}

HiveKey* HiveKey::FindChild(std::string_view childName) const {
  for (const auto& child : children) {
    if (NamesEqual(child->name, childName)) return child.get();
  }
  return nullptr;
}

// Does not look for an existing child of that name; Create and the parser search first. The
// reference stays valid while further children are added.
HiveKey& HiveKey::AddChild(std::string_view childName) {
  children.push_back(std::make_unique<HiveKey>());
  children.back()->name = std::string(childName);
  children.back()->listed = true;
  return *children.back();
}

HiveValue* HiveKey::FindValue(std::string_view valueName) {
  return const_cast<HiveValue*>(std::as_const(*this).FindValue(valueName));
}

// The pointer leads into the values vector, so adding or removing values can invalidate it. An
// empty name finds the default value.
const HiveValue* HiveKey::FindValue(std::string_view valueName) const {
  for (const HiveValue& value : values) {
    if (NamesEqual(value.name, valueName)) return &value;
  }
  return nullptr;
}

bool SplitKeyPath(const char* path, std::vector<std::string>* components) {
  components->clear();
  if (path == nullptr) return true;
  std::string_view rest(path);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  // Empty at this point means an empty path, which is valid, or a lone backslash, which is not.
  if (rest.empty()) return std::string_view(path).empty();
  while (true) {
    const std::size_t cut = rest.find('\\');
    std::string_view name = rest.substr(0, cut);
    // Two backslashes at the end fail here, because just one was removed above. On failure,
    // components may already hold the names before the bad one.
    if (name.empty()) return false;
    for (char c : name) {
      if (IsControl(static_cast<unsigned char>(c))) return false;
    }
    components->emplace_back(name);
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

HiveKey* Hive::Find(const std::vector<std::string>& path) {
  return const_cast<HiveKey*>(std::as_const(*this).Find(path));
}

const HiveKey* Hive::Find(const std::vector<std::string>& path) const {
  const HiveKey* key = &root;
  for (const std::string& name : path) {
    key = key->FindChild(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// *created is written only when a key is added and otherwise keeps the caller's value. An empty
// path gives the root.
HiveKey& Hive::Create(const std::vector<std::string>& path, bool* created) {
  HiveKey* key = &root;
  for (const std::string& name : path) {
    HiveKey* child = key->FindChild(name);
    if (child == nullptr) {
      child = &key->AddChild(name);
      *created = true;
    }
    key = child;
  }
  return *key;
}

bool ParseHive(std::string_view text, std::string_view rootName, Hive* hive, std::string* error) {
  *hive = Hive();
  hive->rootName = std::string(rootName);
  Parser parser(text, rootName, hive);
  if (parser.Run()) return true;
  *hive = Hive();
  // After a failure the caller gets an empty hive that still has its root name, and none of the
  // keys read before the bad line.
  hive->rootName = std::string(rootName);
  if (error != nullptr) *error = parser.Error();
  return false;
}

std::string SerializeHive(const Hive& hive) {
  std::string out(kHeader);
  out += '\n';
  AppendKey(out, hive.root, hive.rootName);
  out += hive.trailing;
  return out;
}

}  // namespace registry_detail
