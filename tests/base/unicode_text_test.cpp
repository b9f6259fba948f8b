// What the program shows of sniffed and typed text: nothing in it may break the line, steer the
// terminal or reorder what follows it on the screen, and what it escapes stays readable.
#include "base/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace quillix {
namespace {

TEST(EscapedTextTest, ShowsControlAndFormatCharactersAsEscapes) {
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"plain text and UTF-8 letters", "clip \xC3\xA9t\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB",
       "clip \xC3\xA9t\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB"},
      {"line break, escape sequence, DEL", "a\nb\x1B[2J\x7F", "a\\x0Ab\\x1B[2J\\x7F"},
      {"the backslash itself", "a\\x41", "a\\x5Cx41"},
      {"C1 control, byte by byte",
       "a\xC2\x85"
       "b",
       "a\\xC2\\x85b"},
      {"right-to-left override", "Holiday \u202Egpj.exe.wmv", "Holiday \\u202Egpj.exe.wmv"},
      {"paragraph and line separators", "\u2029a\u2028", "\\u2029a\\u2028"},
      {"isolate, zero-width space, byte order mark", "\u2066a\u200Bb\uFEFF", "\\u2066a\\u200Bb\\uFEFF"},
      {"tag beyond the first plane", "a\U000E0041", "a\\U000E0041"},
      {"overlong right-to-left override", "a\xF0\x82\x80\xAE", "a\\xF0\\x82\\x80\\xAE"},
      {"sequence cut short at the end", "a\xE2\x80", "a\\xE2\\x80"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  for (const auto& [name, text, shown] : cases) EXPECT_EQ(escapedText(text), shown) << name;
}

}  // namespace
}  // namespace quillix
