// Names taken from URLs read as people write them, and no escape can make a name that breaks a
// line, reorders what is shown, leaves its folder or hides a character that was never checked.
#include "base/url_names.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace quillix {
namespace {

TEST(ReadableUrlName, DecodesEscapedCharactersAndKeepsEveryOtherEscapeAsWritten) {
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"plain ASCII", "clip-1_a.mp4", "clip-1_a.mp4"},
      {"escaped ASCII, either case", "sea%20and%2csky%2E.mp4", "sea and,sky..mp4"},
      {"escaped hex digits, which could spell a new escape", "%%32%46%%45%32%%30%30%41", "%%32%46%%45%32%%30%30%41"},
      {"two-byte UTF-8", "%C3%A9t%C3%A9.mp4", "\xC3\xA9t\xC3\xA9.mp4"},
      {"three-byte UTF-8", "%E8%A7%86%E9%A2%91.mp4", "\xE8\xA7\x86\xE9\xA2\x91.mp4"},
      {"four-byte UTF-8", "%F0%9F%8E%AC.mp4", "\xF0\x9F\x8E\xAC.mp4"},
      {"UTF-8 left unescaped", "\xE8\xA7\x86.mp4", "\xE8\xA7\x86.mp4"},
      {"slash and backslash", "a%2Fb%2f..%5Cc.mp4", "a%2Fb%2f..%5Cc.mp4"},
      {"percent, which would start a new escape", "%2541.mp4", "%2541.mp4"},
      {"NUL, line break, escape, DEL", "a%00b%0Ac%1B[2J%7F.mp4", "a%00b%0Ac%1B[2J%7F.mp4"},
      {"C1 control", "a%C2%85b", "a%C2%85b"},
      {"right-to-left override", "clip%E2%80%AEgpj.exe", "clip%E2%80%AEgpj.exe"},
      {"zero-width space and byte order mark", "a%E2%80%8Bb%EF%BB%BF", "a%E2%80%8Bb%EF%BB%BF"},
      {"sequence cut short", "%E8%A7.mp4", "%E8%A7.mp4"},
      {"sequence cut short at the end", "clip%E8%A7", "clip%E8%A7"},
      {"sequence cut short before a whole one", "%E8%E8%A7%86", "%E8\xE8\xA7\x86"},
      {"stray continuation byte", "%A7%86", "%A7%86"},
      {"overlong slash", "..%C0%AF..%C0%AFclip", "..%C0%AF..%C0%AFclip"},
      {"overlong right-to-left override", "%F0%82%80%AE", "%F0%82%80%AE"},
      {"surrogate", "%ED%A0%80", "%ED%A0%80"},
      {"beyond U+10FFFF", "%F4%90%80%80", "%F4%90%80%80"},
      {"escape of half a byte", "%E8%A", "%E8%A"},
      {"not an escape", "100%ZZ%.mp4", "100%ZZ%.mp4"},
      {"plus stays a plus", "a+b%2B.mp4", "a+b+.mp4"},
      {"an escape and raw bytes never join", "%E8\xA7\x86", "%E8\xA7\x86"},
      {"empty", "", ""},
  };
  for (const auto& [name, written, readable] : cases) EXPECT_EQ(readableUrlName(written), readable) << name;
}

}  // namespace
}  // namespace quillix
