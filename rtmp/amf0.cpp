/*
 * Decodes AMF0 values from RTMP messages into trees of AmfProperty and AmfObject, and encodes
 * strings, numbers, booleans and raw markers for outgoing commands. Each public decode runs under
 * one AmfDecodeWork budget that every nested decodeAt, decodeSequence and decodeValues call draws
 * on, with a depth counter that stops nesting at MaxAmfNesting. An object or array marker hands
 * the rest of the data to the inner AmfObject, whose consumed count then advances the outer
 * cursor. Lookups past the end return one shared Invalid property. AmfWriter appends big-endian
 * bytes to the caller's vector and returns how many it wrote.
 */
#include "rtmp/amf0.h"

#include <algorithm>
#include <bit>

#include "base/byte_cursor.h"

namespace quillix::rtmp {

using base::ByteCursor;

namespace {

// The first byte of each value; undefined and unsupported decode as Null, and any marker not
// listed here fails the value.
constexpr uint8_t NumberMarker = 0x00;
constexpr uint8_t BooleanMarker = 0x01;
constexpr uint8_t StringMarker = 0x02;
constexpr uint8_t ObjectMarker = 0x03;
constexpr uint8_t NullMarker = 0x05;
constexpr uint8_t UndefinedMarker = 0x06;
constexpr uint8_t EcmaArrayMarker = 0x08;
constexpr uint8_t StrictArrayMarker = 0x0A;
constexpr uint8_t DateMarker = 0x0B;
constexpr uint8_t UnsupportedMarker = 0x0D;
constexpr size_t MaxEncodedStringLength = 0xFFFF;

const AmfProperty& invalidProperty() {
  // Allocated once and never deleted, so the returned reference stays valid for every caller, even
  // during static destruction.
  static const AmfProperty* invalid = new AmfProperty();
  return *invalid;
}

// Names and strings end at their first zero byte, whatever length they declare.
std::string textUpToZero(std::span<const uint8_t> bytes) {
  // A declared length of 5 over "ab\0cd" gives "ab"; the bytes after the zero are still consumed
  // by the caller.
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), end);
}

bool isObjectEnd(std::span<const uint8_t> bytes, size_t at) {
  // The size test comes first, so the indexing never reads past the span.
  return bytes.size() - at >= 3 && bytes[at] == 0x00 && bytes[at + 1] == 0x00 && bytes[at + 2] == 0x09;
}

// Runs one whole decode of `data` with its own budget; an exhausted budget fails it.
template <typename Decode>
int decodeWithinBudget(std::span<const uint8_t> data, Decode decode) {
  // Eight units a byte plus 256: a 100-byte message may spend 1056 units.
  AmfDecodeWork work(data.size());
  const int consumed = decode(work);
  // Exhaustion is sticky, so it fails the whole decode even when the top value itself came back
  // whole.
  return work.exhausted() ? -1 : consumed;
}

}  // namespace

int AmfProperty::decode(std::span<const uint8_t> data, bool withName) {
  return decodeWithinBudget(data, [&](AmfDecodeWork& work) { return decodeAt(data, withName, 0, work); });
}

// `depth` counts the containers around this value.
int AmfProperty::decodeAt(std::span<const uint8_t> data, bool withName, int depth, AmfDecodeWork& work) {
  // Nothing from an earlier decode survives, and kind stays Invalid unless a value decodes
  // completely.
  reset();
  // Each value costs a unit and counts toward MaxAmfValues before any byte is read, failed values
  // included.
  if (data.empty() || !work.spendValue()) return -1;
  ByteCursor cursor(data);
  if (withName) {
    // A named value needs at least its two length bytes, so the length below is read without a
    // check.
    if (data.size() < 4) return -1;
    const auto nameBytes = cursor.readBytes(*cursor.readInt16());
    // The name's bytes are charged, so names reread after a failed sibling keep costing.
    if (!nameBytes || !work.spend(nameBytes->size())) return -1;
    name = textUpToZero(*nameBytes);
  }
  const auto marker = cursor.readByte();
  if (!marker) return -1;
  // Depth 0 is the top value; a container at depth 63 may still hold children at depth 64, but
  // those can hold no container.
  const bool nestingAllowed = depth < MaxAmfNesting;
  switch (*marker) {
    case NumberMarker: {
      const auto value = cursor.readNumber();
      if (!value) return -1;
      number = *value;
      kind = AmfKind::Number;
      break;
    }
    case BooleanMarker: {
      const auto value = cursor.readByte();
      if (!value) return -1;
      // Only the byte 1 is true: 02 or FF both give 0.0.
      number = *value == 1 ? 1.0 : 0.0;
      kind = AmfKind::Boolean;
      break;
    }
    case StringMarker: {
      const auto length = cursor.readInt16();
      const auto text = length ? cursor.readBytes(*length) : std::nullopt;
      if (!text || !work.spend(text->size())) return -1;
      string = textUpToZero(*text);
      kind = AmfKind::String;
      break;
    }
    case ObjectMarker: {
      if (!nestingAllowed) return -1;
      // The inner object starts right after the marker; its consumed count, end marker included,
      // moves this cursor past it.
      const int consumed = object.decodeSequence(cursor.rest(), true, depth + 1, work);
      if (consumed < 0) return -1;
      cursor.skip(static_cast<size_t>(consumed));
      kind = AmfKind::Object;
      break;
    }
    case NullMarker:
    case UndefinedMarker:
    case UnsupportedMarker:
      kind = AmfKind::Null;
      break;
    case EcmaArrayMarker: {
      // The element count is not needed: the elements end with an object end marker.
      if (!nestingAllowed || !cursor.skip(4)) return -1;
      const int consumed = object.decodeSequence(cursor.rest(), true, depth + 1, work);
      if (consumed < 0) return -1;
      cursor.skip(static_cast<size_t>(consumed));
      kind = AmfKind::Object;
      break;
    }
    case StrictArrayMarker: {
      const auto count = cursor.readInt32();
      // Strict arrays hold unnamed values and no end marker, so exactly `count` values must
      // decode.
      if (!nestingAllowed || !count) return -1;
      const int consumed = object.decodeValues(cursor.rest(), *count, false, depth + 1, work);
      if (consumed < 0) return -1;
      cursor.skip(static_cast<size_t>(consumed));
      kind = AmfKind::Object;
      break;
    }
    case DateMarker: {
      const auto milliseconds = cursor.readNumber();
      // The zone is read only when the milliseconds were, so a missing number or a missing zone
      // fails the value alike.
      const auto zone = milliseconds ? cursor.readInt16() : std::nullopt;
      if (!zone) return -1;
      number = *milliseconds;
      timezone = static_cast<int16_t>(*zone);
      kind = AmfKind::Date;
      break;
    }
    default:
      return -1;
  }
  // The offset counts the name, the marker, the value and any nested bytes skipped above.
  return static_cast<int>(cursor.offset());
}

void AmfProperty::reset() {
  name.clear();
  kind = AmfKind::Invalid;
  number = 0.0;
  timezone = 0;
  string.clear();
  object.reset();
}

int AmfObject::decode(std::span<const uint8_t> data, bool withNames) {
  return decodeWithinBudget(data, [&](AmfDecodeWork& work) { return decodeSequence(data, withNames, 0, work); });
}

int AmfObject::decodeArray(std::span<const uint8_t> data, uint32_t count, bool withNames) {
  return decodeWithinBudget(data, [&](AmfDecodeWork& work) { return decodeValues(data, count, withNames, 0, work); });
}

int AmfObject::decodeSequence(std::span<const uint8_t> data, bool withNames, int depth, AmfDecodeWork& work) {
  // Fewer than three bytes decode nothing and consume 0.
  if (data.size() < 3) return 0;
  size_t position = 0;
  bool failed = false;
  // The loop also stops with one or two bytes left and no end marker; those are not consumed.
  while (data.size() - position >= 3) {
    // Unnamed example: 02 00 01 41 00 00 09 decodes the string "A" in four bytes, finds the end at
    // 4 and returns 7.
    if (isObjectEnd(data, position)) return static_cast<int>(position + 3);
    // After a failure, no more values are decoded; each byte searched for the end marker costs one
    // unit.
    if (failed) {
      if (!work.spend(1)) return -1;
      ++position;
      continue;
    }
    AmfProperty property;
    const int consumed = property.decodeAt(data.subspan(position), withNames, depth, work);
    if (consumed < 0) {
      failed = true;
    } else {
      properties_.push_back(std::move(property));
      position += static_cast<size_t>(consumed);
    }
  }
  // A failure with no end marker after it fails the sequence; otherwise the bytes consumed are
  // returned.
  return failed ? -1 : static_cast<int>(position);
}

// Every value takes at least one byte and an empty remainder fails, so a huge count ends as
// soon as the data does.
int AmfObject::decodeValues(std::span<const uint8_t> data, uint32_t count, bool withNames, int depth,
                            AmfDecodeWork& work) {
  size_t position = 0;
  for (uint32_t i = 0; i < count; ++i) {
    AmfProperty property;
    const int consumed = property.decodeAt(data.subspan(position), withNames, depth, work);
    // Unlike decodeSequence, there is no hunt for an end marker: the first failed value fails the
    // whole array.
    if (consumed < 0) return -1;
    properties_.push_back(std::move(property));
    position += static_cast<size_t>(consumed);
  }
  return static_cast<int>(position);
}

size_t AmfObject::count() const { return properties_.size(); }

const AmfProperty& AmfObject::at(size_t index) const {
  return index < properties_.size() ? properties_[index] : invalidProperty();
}

const AmfProperty& AmfObject::byName(std::string_view name) const {
  for (const AmfProperty& property : properties_) {
    // Names compare byte for byte; among duplicates, the first in wire order wins.
    if (property.name == name) return property;
  }
  return invalidProperty();
}

void AmfObject::reset() { properties_.clear(); }

bool findFirstMatchingProperty(const AmfObject& object, std::string_view name, AmfProperty& found) {
  for (size_t i = 0; i < object.count(); ++i) {
    const AmfProperty& property = object.at(i);
    if (property.name == name) {
      found = property;
      return true;
    }
    if (property.kind == AmfKind::Object) return findFirstMatchingProperty(property.object, name, found);
  }
  return false;
}

size_t AmfWriter::encodeString(std::string_view text) {
  // 65535 is the most a 16-bit length holds; longer text writes nothing and clears ok_.
  if (text.size() > MaxEncodedStringLength) {
    ok_ = false;
    return 0;
  }
  writeByte(StringMarker);
  encodeInt16(static_cast<uint16_t>(text.size()));
  out_.insert(out_.end(), text.begin(), text.end());
  // The marker, two length bytes, then the text: "play" takes 7 bytes.
  return 3 + text.size();
}

size_t AmfWriter::encodeNumber(double value) {
  writeByte(NumberMarker);
  const auto bits = std::bit_cast<uint64_t>(value);
  // The double's bits, most significant byte first: with its marker, 1.0 writes 00 3F F0 00 00 00
  // 00 00 00.
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<uint8_t>(bits >> shift));
  return 9;
}

size_t AmfWriter::encodeBoolean(bool value) {
  writeByte(BooleanMarker);
  writeByte(value ? 0x01 : 0x00);
  return 2;
}

size_t AmfWriter::encodeName(std::string_view name) {
  // A name has no marker, and the named encoders check its length before this runs.
  encodeInt16(static_cast<uint16_t>(name.size()));
  out_.insert(out_.end(), name.begin(), name.end());
  return 2 + name.size();
}

size_t AmfWriter::encodeNamedString(std::string_view name, std::string_view text) {
  // Both lengths are checked before any byte is written, so a text that is too long leaves no name
  // behind in the buffer.
  if (name.size() > MaxEncodedStringLength || text.size() > MaxEncodedStringLength) {
    ok_ = false;
    return 0;
  }
  const size_t nameBytes = encodeName(name);
  return nameBytes + encodeString(text);
}

size_t AmfWriter::encodeNamedNumber(std::string_view name, double value) {
  if (name.size() > MaxEncodedStringLength) {
    ok_ = false;
    return 0;
  }
  const size_t nameBytes = encodeName(name);
  return nameBytes + encodeNumber(value);
}

size_t AmfWriter::encodeNamedBoolean(std::string_view name, bool value) {
  if (name.size() > MaxEncodedStringLength) {
    ok_ = false;
    return 0;
  }
  const size_t nameBytes = encodeName(name);
  return nameBytes + encodeBoolean(value);
}

size_t AmfWriter::encodeInt16(uint16_t value) {
  out_.push_back(static_cast<uint8_t>(value >> 8));
  out_.push_back(static_cast<uint8_t>(value));
  return 2;
}

size_t AmfWriter::encodeInt24(uint32_t value) {
  out_.push_back(static_cast<uint8_t>(value >> 16));
  out_.push_back(static_cast<uint8_t>(value >> 8));
  out_.push_back(static_cast<uint8_t>(value));
  return 3;
}

size_t AmfWriter::encodeInt32(uint32_t value) {
  // The top byte first; encodeInt24 then writes the low three bytes, its casts dropping the higher
  // ones.
  out_.push_back(static_cast<uint8_t>(value >> 24));
  encodeInt24(value);
  return 4;
}

size_t AmfWriter::writeByte(uint8_t value) {
  out_.push_back(value);
  return 1;
}

size_t AmfWriter::writeObjectEnd() {
  // The two zero length bytes of an empty name, then 09: the bytes isObjectEnd looks for.
  writeByte(0x00);
  writeByte(0x00);
  writeByte(0x09);
  return 3;
}

}  // namespace quillix::rtmp
