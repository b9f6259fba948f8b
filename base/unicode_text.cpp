#include "base/unicode_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

namespace quillix {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Unicode 15's category Cf, with U+2065 (unassigned among the invisible operators and isolates,
// and ignored when shown) and the separators U+2028 and U+2029, in ascending order.
constexpr auto FormatRanges = std::to_array<Range>({
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
});

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

enum class Shown { AsItIs, ByteByByte, AsCodePoint };

// Printable text stays. Control characters (also the C1 range), the backslash and bytes that start
// no well-formed character are escaped byte by byte; format characters, which would change how the
// rest of the line is shown, by their code point.
Shown howShown(const Utf8Character& character) {
  if (character.length == 0 || character.codePoint == '\\' || isControlCharacter(character.codePoint)) {
    return Shown::ByteByByte;
  }
  return isFormatCharacter(character.codePoint) ? Shown::AsCodePoint : Shown::AsItIs;
}

std::string byteEscape(char byte) {
  std::array<char, 5> code{};
  std::snprintf(code.data(), code.size(), "\\x%02X", static_cast<unsigned char>(byte));
  return code.data();
}

std::string codePointEscape(char32_t codePoint) {
  std::array<char, 11> code{};
  std::snprintf(code.data(), code.size(), codePoint <= 0xFFFF ? "\\u%04X" : "\\U%08X",
                static_cast<unsigned>(codePoint));
  return code.data();
}

}  // namespace

Utf8Character decodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return {};
  char32_t codePoint = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (!isContinuation(next)) return {};
    codePoint = codePoint << 6 | (next & 0x3F);
  }
  constexpr std::array<char32_t, 5> Smallest = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (codePoint < Smallest[length] || codePoint > 0x10FFFF || surrogate) return {};
  return {codePoint, length};
}

bool isControlCharacter(char32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

bool isFormatCharacter(char32_t codePoint) {
  const auto after = std::upper_bound(FormatRanges.begin(), FormatRanges.end(), codePoint,
                                      [](char32_t value, const Range& range) { return value < range.first; });
  return after != FormatRanges.begin() && codePoint <= std::prev(after)->last;
}

std::string escapedText(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const Utf8Character character = decodeUtf8(text);
    switch (howShown(character)) {
      case Shown::AsItIs:
        shown.append(text.substr(0, character.length));
        text.remove_prefix(character.length);
        break;
      case Shown::AsCodePoint:
        shown += codePointEscape(character.codePoint);
        text.remove_prefix(character.length);
        break;
      case Shown::ByteByByte:
        shown += byteEscape(text.front());
        text.remove_prefix(1);
        break;
    }
  }
  return shown;
}

}  // namespace quillix
