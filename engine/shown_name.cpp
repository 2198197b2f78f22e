/*
 * Escapes byte strings for display, tests them for UTF-8 and writes them as hexadecimal. The
 * escaping and the test step through a string with the same decoder, which gives a sequence's
 * length or 0, so they agree on which bytes are valid. Nothing is kept between calls.
 */
#include "engine/shown_name.h"

#include <cstddef>
#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 if there is none.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
  // Needs i < text.size(). The cast matters where char is signed: bytes from 0x80 up would compare
  // as negative.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  // Lead byte pattern, the bits it carries, and the smallest code point of that length (a
  // smaller one would be an overlong form).
  static constexpr struct {
    std::uint8_t mask, pattern;
    std::size_t length;
    std::uint32_t lowest;
  } kLeads[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  std::uint32_t code = 0;
  // E2 82 AC matches the second row: the lead carries 2, and the two continuation bytes make it
  // 0x20AC.
  for (const auto& entry : kLeads) {
    if ((lead & entry.mask) == entry.pattern) {
      length = entry.length;
      lowest = entry.lowest;
      code = lead & static_cast<std::uint8_t>(~entry.mask);
    }
  }
  // A stray continuation byte (80 to BF) or a lead from F8 up matches no row.
  if (length == 0) return 0;
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Three digits even for small values, so a digit that follows in the name cannot be read as part
// of the escape.
void AppendOctal(std::string& out, std::uint8_t byte) {
  out += '\\';
  out += static_cast<char>('0' + ((byte >> 6) & 7));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string ShownName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<std::uint8_t>(name[i]);
    const std::size_t length = Utf8SequenceAt(name, i);
    if (length == 0) {
      // Only this byte is given up, and decoding restarts at the next: E2 41 becomes \342A.
      AppendOctal(out, c);
      ++i;
      continue;
    }
    if (length == 1) {
      switch (c) {
        // Doubled, so that a backslash followed by n in a name differs from an escaped newline.
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendOctal(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
    } else if (length == 2 && c == 0xC2 && static_cast<std::uint8_t>(name[i + 1]) < 0xA0) {
      // U+0080 to U+009F: C1 controls, which some terminals obey as escape sequences.
      AppendOctal(out, c);
      // Both bytes are escaped: U+0085 becomes \302\205.
      AppendOctal(out, static_cast<std::uint8_t>(name[i + 1]));
    } else {
      out.append(name, i, length);
    }
    i += length;
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  // An empty string passes.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string HexBytes(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Unsigned before the shift, or a negative char would index outside kDigits.
    const auto byte = static_cast<std::uint8_t>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}
