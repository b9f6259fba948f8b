#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillix::stream {

// An unsigned decimal integer, surrounding blanks allowed; nothing on overflow or other text.
std::optional<uint64_t> parseDecimal(std::string_view text);

// A non-negative, finite decimal number such as an EXTINF duration.
std::optional<double> parseSeconds(std::string_view text);

}  // namespace quillix::stream
