#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillix {

// One character read from the front of UTF-8 text. `length` is 0 when the first byte starts no
// well-formed character: a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate or a value beyond U+10FFFF. Such bytes must be dropped or escaped one at a time, so
// that no lenient reader later joins them into a character that was never checked.
struct Utf8Character {
  char32_t codePoint = 0;
  size_t length = 0;
};
Utf8Character decodeUtf8(std::string_view text);

// The C0 controls, DEL and the C1 controls.
bool isControlCharacter(char32_t codePoint);

// Characters that are not shown themselves but change how the text around them is shown: the
// format characters (Unicode category Cf: bidirectional embeddings, overrides, isolates and
// marks, zero-width characters, the soft hyphen, the byte order mark, tags, ...) and the line
// and paragraph separators. U+202E, for one, shows "clip\u202Egpj.exe" as "clipexe.jpg".
bool isFormatCharacter(char32_t codePoint);

// Text as it may be shown on a screen or printed on a terminal: printable UTF-8 stays, format
// characters become "\uNNNN" (or "\UNNNNNNNN"), and every byte of control characters, of the
// backslash and of what is not well-formed UTF-8 becomes "\xNN", so that text from the network
// can neither break a line, steer the terminal nor reorder what is shown after it.
std::string escapedText(std::string_view text);

}  // namespace quillix
