#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillix::rtmp {

// The kind of a decoded AMF0 value. Object also holds ECMA and strict arrays; Null also stands
// for undefined and unsupported.
enum class AmfKind : uint8_t {
  Invalid = 0,
  Number = 1,
  Boolean = 2,
  String = 3,
  Object = 4,
  Null = 5,
  Date = 8,
};

// Values nested deeper than this fail to decode, so hostile input cannot exhaust the stack.
inline constexpr int MaxAmfNesting = 64;

// Values one decode may decode, failed ones included. A decoded value takes about a hundred bytes
// of memory, where a null takes one on the wire: without a bound, one 16 MiB message would take
// gigabytes. The longest keyframe index a recording carries in its metadata (two values a key
// frame) stays well within.
inline constexpr size_t MaxAmfValues = size_t{1} << 18;

// What one decode may still spend: a unit for each value, for each byte of its name or string and
// for each byte searched for an end marker. A value that fails after reading past the end marker
// its parent then finds has its bytes decoded again by the values that follow, at every level of
// nesting; without a bound, a few hundred hostile bytes would take hours. Well-formed data spends
// about one unit a byte, far below the budget.
class AmfDecodeWork {
 public:
  explicit AmfDecodeWork(size_t dataSize) : left_(UnitsPerByte * dataSize + 256) {}

  bool spend(size_t units) {
    exhausted_ = exhausted_ || units > left_;
    left_ = exhausted_ ? 0 : left_ - units;
    return !exhausted_;
  }
  // Spends the unit of one more value; past MaxAmfValues values, nothing more can be spent.
  bool spendValue() {
    exhausted_ = exhausted_ || ++values_ > MaxAmfValues;
    return spend(1);
  }
  bool exhausted() const { return exhausted_; }

 private:
  static constexpr size_t UnitsPerByte = 8;
  size_t left_;
  size_t values_ = 0;
  bool exhausted_ = false;
};

class AmfProperty;

// An ordered list of values in wire order; duplicate names are kept.
class AmfObject {
 public:
  // Appends values until an end marker (00 00 09) or the end of the data. After a value fails,
  // the decoder hunts byte by byte for the end marker; finding it still counts as success.
  // Returns the bytes consumed, or -1 when a value failed and no end marker followed.
  int decode(std::span<const uint8_t> data, bool withNames);
  // Appends exactly `count` values; the first failure ends the array with -1.
  int decodeArray(std::span<const uint8_t> data, uint32_t count, bool withNames);

  size_t count() const;
  // The property at `index`, or an Invalid property past the end.
  const AmfProperty& at(size_t index) const;
  // The first property with exactly this name, or an Invalid property.
  const AmfProperty& byName(std::string_view name) const;
  void reset();

 private:
  friend class AmfProperty;
  int decodeSequence(std::span<const uint8_t> data, bool withNames, int depth, AmfDecodeWork& work);
  int decodeValues(std::span<const uint8_t> data, uint32_t count, bool withNames, int depth, AmfDecodeWork& work);

  std::vector<AmfProperty> properties_;
};

// One decoded value, owned by value: copying it copies its whole nested tree.
class AmfProperty {
 public:
  std::string name;
  AmfKind kind = AmfKind::Invalid;
  // The Number, the Boolean as 0.0 or 1.0, or the Date in milliseconds.
  double number = 0.0;
  int16_t timezone = 0;
  std::string string;
  AmfObject object;

  // Decodes one value, with its name first when asked. Returns the bytes consumed, name
  // included, or -1. Strings and names keep only what precedes their first zero byte.
  int decode(std::span<const uint8_t> data, bool withName);
  void reset();

 private:
  friend class AmfObject;
  int decodeAt(std::span<const uint8_t> data, bool withName, int depth, AmfDecodeWork& work);
};

// Looks for `name` among the properties in order. The first property holding an Object whose
// own name does not match ends the search with the result of the same search inside it.
bool findFirstMatchingProperty(const AmfObject& object, std::string_view name, AmfProperty& found);

// Appends AMF0 values to a byte buffer. A string longer than 65535 bytes cannot be encoded:
// nothing is written and the writer remembers the failure.
class AmfWriter {
 public:
  explicit AmfWriter(std::vector<uint8_t>& out) : out_(out) {}

  size_t encodeString(std::string_view text);
  size_t encodeNumber(double value);
  size_t encodeBoolean(bool value);
  size_t encodeNamedString(std::string_view name, std::string_view text);
  size_t encodeNamedNumber(std::string_view name, double value);
  size_t encodeNamedBoolean(std::string_view name, bool value);
  size_t encodeInt16(uint16_t value);
  size_t encodeInt24(uint32_t value);
  size_t encodeInt32(uint32_t value);
  // Markers the command builders write as plain bytes: null 05, object start 03, end 00 00 09.
  size_t writeByte(uint8_t value);
  size_t writeObjectEnd();

  bool ok() const { return ok_; }

 private:
  size_t encodeName(std::string_view name);

  std::vector<uint8_t>& out_;
  bool ok_ = true;
};

}  // namespace quillix::rtmp
