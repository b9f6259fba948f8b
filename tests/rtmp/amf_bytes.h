/*
 * Appends big-endian integers, length-prefixed text and AMF0 value markers to one public byte
 * vector, and each call returns the builder so an expected body can be written as one chained
 * expression. Nothing is checked: a length is cast to 16 bits, so text longer than 65535 bytes
 * gets a wrapped prefix.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace quillix::rtmp::test {

// Builds AMF0 byte sequences by hand, independently of the writer under test.
class AmfBytes {
 public:
  AmfBytes& raw(std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // High byte first: u16(0x1234) appends 0x12 then 0x34.
  AmfBytes& u16(uint16_t value) { return raw({static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}); }
  // The high half goes first, so u32(1) appends 00 00 00 01.
  AmfBytes& u32(uint32_t value) {
    u16(static_cast<uint16_t>(value >> 16));
    return u16(static_cast<uint16_t>(value));
  }
  AmfBytes& text(std::string_view value) {
    out.insert(out.end(), value.begin(), value.end());
    return *this;
  }
  // An object key: a 16-bit length and the bytes, with no type marker.
  AmfBytes& name(std::string_view value) {
    u16(static_cast<uint16_t>(value.size()));
    return text(value);
  }
  // The 0x02 marker followed by the same form as a key.
  AmfBytes& string(std::string_view value) {
    raw({0x02});
    return name(value);
  }
  // The eight bytes of a double, most significant first, without a marker.
  AmfBytes& double64(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
    return *this;
  }
  AmfBytes& number(double value) {
    raw({0x00});
    return double64(value);
  }
  AmfBytes& null() { return raw({0x05}); }
  AmfBytes& objectStart() { return raw({0x03}); }
  // The count is written as given and is never compared with the entries that follow.
  AmfBytes& ecmaArrayStart(uint32_t count) {
    raw({0x08});
    return u32(count);
  }
  // An empty key followed by the 0x09 marker.
  AmfBytes& objectEnd() { return raw({0x00, 0x00, 0x09}); }

  std::vector<uint8_t> out;
};

}  // namespace quillix::rtmp::test
