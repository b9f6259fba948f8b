#include "stream/hls_attributes.h"

#include "stream/plain_numbers.h"

namespace quillix::stream {
namespace {

std::string_view trimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trimLeft(text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::optional<HlsAttributes> HlsAttributes::parse(std::string_view text) {
  HlsAttributes attributes;
  text = trimLeft(text);
  while (!text.empty()) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view name = trim(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    std::string_view value;
    if (text.starts_with('"')) {
      const size_t close = text.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = text.substr(1, close - 1);
      text.remove_prefix(close + 1);
    } else {
      const size_t comma = std::min(text.find(','), text.size());
      value = trim(text.substr(0, comma));
      text.remove_prefix(comma);
    }
    attributes.pairs_.emplace_back(name, value);
    text = trimLeft(text);
    if (text.empty()) break;
    if (text.front() != ',') return std::nullopt;
    text = trimLeft(text.substr(1));
  }
  return attributes;
}

std::optional<std::string_view> HlsAttributes::get(std::string_view name) const {
  for (const auto& [key, value] : pairs_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<HlsByteRange> parseHlsByteRange(std::string_view text) {
  HlsByteRange range;
  const size_t at = text.find('@');
  const auto length = parseDecimal(text.substr(0, at));
  if (!length) return std::nullopt;
  range.length = *length;
  if (at != std::string_view::npos) {
    range.offset = parseDecimal(text.substr(at + 1));
    if (!range.offset) return std::nullopt;
  }
  return range;
}

std::optional<std::array<uint8_t, 16>> parseIv(std::string_view text) {
  text = trim(text);
  if (!text.starts_with("0x") && !text.starts_with("0X")) return std::nullopt;
  text.remove_prefix(2);
  if (text.empty() || text.size() > 32) return std::nullopt;
  std::array<uint8_t, 16> iv{};
  size_t nibble = 32 - text.size();
  for (const char c : text) {
    const auto digit = hexDigit(c);
    if (!digit) return std::nullopt;
    iv[nibble / 2] |= static_cast<uint8_t>(nibble % 2 == 0 ? *digit << 4 : *digit);
    ++nibble;
  }
  return iv;
}

}  // namespace quillix::stream
