#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillix::stream {

// An attribute list of an HLS tag (RFC 8216 section 4.2): NAME=value pairs, a quoted value kept
// without its quotes, so that a comma inside quotes (CODECS="avc1,mp4a") does not end the value.
class HlsAttributes {
 public:
  // Nothing when the list does not follow the grammar (a name without "=", an unclosed quote).
  static std::optional<HlsAttributes> parse(std::string_view text);

  // The value of the first attribute of that name; nothing when there is none.
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

// "n[@o]": the length, and the offset when one is given.
struct HlsByteRange {
  uint64_t length = 0;
  std::optional<uint64_t> offset;
};
std::optional<HlsByteRange> parseHlsByteRange(std::string_view text);
// "0x" and up to 32 hexadecimal digits, right-aligned into 128 bits.
std::optional<std::array<uint8_t, 16>> parseIv(std::string_view text);

}  // namespace quillix::stream
