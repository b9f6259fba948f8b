#include "base/url_names.h"

#include <optional>

#include "base/unicode_text.h"

namespace quillix {
namespace {

constexpr size_t EscapeLength = 3;   // "%XX"
constexpr size_t MaxUtf8Length = 4;  // bytes of the longest UTF-8 character

std::optional<unsigned char> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return std::nullopt;
}

// The byte a "%XX" at the front of `text` stands for.
std::optional<unsigned char> escapedByte(std::string_view text) {
  if (text.size() < EscapeLength || text[0] != '%') return std::nullopt;
  const std::optional<unsigned char> high = hexDigit(text[1]);
  const std::optional<unsigned char> low = hexDigit(text[2]);
  if (!high || !low) return std::nullopt;
  return static_cast<unsigned char>(*high << 4 | *low);
}

// A decoded hex digit is never shown as itself: after a "%" that starts no escape ("%%32%46") it
// would spell an escape the request never held.
bool isHexDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool isShownAsDecoded(char32_t c) {
  return c != '/' && c != '\\' && c != '%' && !isHexDigit(c) && !isControlCharacter(c) && !isFormatCharacter(c);
}

// The character the escapes at the front of `text` spell, and how many bytes of `text` they take:
// nothing unless they spell one well-formed UTF-8 character that is shown as itself.
struct EscapedCharacter {
  std::string bytes;
  size_t escapesLength = 0;
};
std::optional<EscapedCharacter> escapedCharacter(std::string_view text) {
  EscapedCharacter character;
  while (character.bytes.size() < MaxUtf8Length) {
    const std::optional<unsigned char> byte = escapedByte(text.substr(character.escapesLength));
    if (!byte) return std::nullopt;
    character.bytes += static_cast<char>(*byte);
    character.escapesLength += EscapeLength;
    const Utf8Character decoded = decodeUtf8(character.bytes);
    if (decoded.length == character.bytes.size()) {
      if (!isShownAsDecoded(decoded.codePoint)) return std::nullopt;
      return character;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string readableUrlName(std::string_view name) {
  std::string readable;
  while (!name.empty()) {
    if (const std::optional<EscapedCharacter> character = escapedCharacter(name)) {
      readable += character->bytes;
      name.remove_prefix(character->escapesLength);
    } else {
      readable += name.front();
      name.remove_prefix(1);
    }
  }
  return readable;
}

}  // namespace quillix
