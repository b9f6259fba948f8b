#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillix::test {

// The bytes of a hex string as the RFCs print them, spaces and line breaks ignored.
inline std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  int pending = -1;
  for (const char c : hex) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) continue;
    if (pending < 0) {
      pending = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(pending * 16 + digit));
      pending = -1;
    }
  }
  return bytes;
}

}  // namespace quillix::test
