// File names as the programs show them in text: on the terminal, and in the dialog's error box.
// A name may hold any byte but '/' and NUL: control characters and bytes that are not UTF-8 are
// escaped, so that a name can neither move the cursor nor change the terminal's state, and two
// different names never look the same.
#pragma once

#include <string>

// C-style escapes, as `ls -b` writes them: \n \t \r \a \b \f \v, backslash as \\, and every other
// control character (C0, DEL, the C1 range) and every byte that is not part of valid UTF-8 as
// three octal digits (\033). Printable text, UTF-8 included, stays as it is.
std::string ShownName(const std::string& name);

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(const std::string& text);

// Lower-case hexadecimal of every byte: "2f612e6d7032" for "/a.mp2".
std::string HexBytes(const std::string& bytes);
