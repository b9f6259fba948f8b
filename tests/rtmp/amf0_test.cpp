/*
 * Tests the AMF0 decoder and writer on bytes built with AmfBytes. AmfProperty::decode reads one
 * value and AmfObject::decode reads a run of values; both return the number of bytes consumed, or
 * -1. The second argument makes a property read a marker-less name first. The cases cover scalar
 * markers, truncated input, lengths above the signed 16-bit range, nesting limits, a work budget
 * against data that makes values reread the same bytes, and the MaxAmfValues cap. AmfWriter output
 * is decoded again to check the round trip, and an overlong string must leave the buffer empty and
 * ok() false.
 */
#include "rtmp/amf0.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tests/rtmp/amf_bytes.h"

namespace quillix::rtmp {
namespace {

using test::AmfBytes;

// A marker byte, a two-byte length and four characters: 1 + 2 + 4 = 7.
TEST(AmfDecode, StringPlayTakesSevenBytes) {
  const auto bytes = AmfBytes().string("play").out;
  AmfProperty property;
  EXPECT_EQ(property.decode(bytes, false), 7);
  EXPECT_EQ(property.kind, AmfKind::String);
  EXPECT_EQ(property.string, "play");
}

// The object marker (1), the name "a" with its length (3), a number (1 + 8) and the three-byte end
// marker: 1 + 3 + 9 + 3 = 16.
TEST(AmfDecode, ObjectWithOneNumberIsSixteenBytes) {
  const auto bytes = AmfBytes().objectStart().name("a").number(1.0).objectEnd().out;
  ASSERT_EQ(bytes.size(), 16u);
  AmfProperty property;
  EXPECT_EQ(property.decode(bytes, false), 16);
  ASSERT_EQ(property.kind, AmfKind::Object);
  ASSERT_EQ(property.object.count(), 1u);
  EXPECT_EQ(property.object.at(0).name, "a");
  EXPECT_EQ(property.object.at(0).number, 1.0);
}

// Name "b" is followed by a reference marker, which the decoder rejects as a value.
TEST(AmfDecode, BadValueIsSkippedUpToTheEndMarker) {
  AmfBytes body;
  body.objectStart().name("a").number(1.0).name("b").raw({0x07, 0x00, 0x01, 0x44});
  // Copied before objectEnd appends to the same buffer, so the two inputs differ only by the end
  // marker.
  const auto withoutEnd = body.out;
  const auto withEnd = body.objectEnd().out;

  AmfProperty recovered;
  // With an end marker present, the bad value is skipped: the object keeps "a" and the whole input
  // counts as consumed.
  EXPECT_EQ(recovered.decode(withEnd, false), static_cast<int>(withEnd.size()));
  ASSERT_EQ(recovered.object.count(), 1u);
  EXPECT_EQ(recovered.object.at(0).name, "a");

  AmfProperty failed;
  // Without an end marker there is nothing to skip to, so the whole decode fails.
  EXPECT_EQ(failed.decode(withoutEnd, false), -1);
}

TEST(AmfDecode, SequenceLeavesATrailingNullUndecoded) {
  const auto bytes = AmfBytes().string("onBWDone").number(0.0).null().out;
  AmfObject sequence;
  // The trailing null is neither stored nor counted: two values come back, and one byte is left
  // unread.
  EXPECT_EQ(sequence.decode(bytes, false), static_cast<int>(bytes.size()) - 1);
  ASSERT_EQ(sequence.count(), 2u);
  EXPECT_EQ(sequence.at(0).string, "onBWDone");
  EXPECT_EQ(sequence.at(1).kind, AmfKind::Number);
}

// Booleans keep their value in number. Undefined and unsupported markers both decode as Null from
// one byte. A string is cut at its first zero byte, yet all of its declared bytes are consumed: 1
// + 2 + 5 = 8.
TEST(AmfDecode, ScalarsAndTheirEdgeCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int consumed;
    AmfKind kind;
    double number;
    std::string string;
  };
  const std::vector<Case> cases = {
      {"boolean byte 2 is false", {0x01, 0x02}, 2, AmfKind::Boolean, 0.0, ""},
      {"boolean byte 1 is true", {0x01, 0x01}, 2, AmfKind::Boolean, 1.0, ""},
      {"undefined is null", {0x06}, 1, AmfKind::Null, 0.0, ""},
      {"unsupported is null", {0x0D}, 1, AmfKind::Null, 0.0, ""},
      {"string cut at its zero byte", AmfBytes().string(std::string("ab\0cd", 5)).out, 8, AmfKind::String, 0.0, "ab"},
      {"reference marker fails", {0x07, 0x00, 0x01}, -1, AmfKind::Invalid, 0.0, ""},
      {"marker 0x0E fails", {0x0E}, -1, AmfKind::Invalid, 0.0, ""},
      {"short number fails", {0x00, 0x40, 0x00}, -1, AmfKind::Invalid, 0.0, ""},
      {"string longer than the data fails", {0x02, 0x00, 0x05, 'a'}, -1, AmfKind::Invalid, 0.0, ""},
      {"ecma array without its count fails", {0x08, 0x00, 0x00}, -1, AmfKind::Invalid, 0.0, ""},
      {"no bytes fail", {}, -1, AmfKind::Invalid, 0.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmfProperty property;
    const int consumed = property.decode(c.bytes, false);
    EXPECT_EQ(consumed, c.consumed);
    // A failed decode is checked only by its count; its fields are not compared.
    if (consumed < 0) continue;
    EXPECT_EQ(property.kind, c.kind);
    EXPECT_EQ(property.number, c.number);
    EXPECT_EQ(property.string, c.string);
  }
}

// 40000 is above 32767, so the two-byte length must be read as unsigned: 1 + 2 + 40000 = 40003.
TEST(AmfDecode, LengthsAboveSignedRangeAreRead) {
  const std::string longText(40000, 'x');
  const auto bytes = AmfBytes().string(longText).out;
  AmfProperty property;
  EXPECT_EQ(property.decode(bytes, false), 40003);
  EXPECT_EQ(property.string, longText);

  const auto named = AmfBytes().name(longText).number(2.0).out;
  // With the name flag set, the name's length and bytes come first without a marker, then the
  // number: 2 + 40000 + 9 = 40011.
  EXPECT_EQ(property.decode(named, true), 40011);
  EXPECT_EQ(property.name, longText);
}

TEST(AmfDecode, DateAndArrays) {
  AmfProperty date;
  // A date is a marker, an eight-byte number and a two-byte signed zone, here 0xFFC4, read as -60:
  // 1 + 8 + 2 = 11.
  const auto withZone = AmfBytes().raw({0x0B}).double64(5.0).raw({0xFF, 0xC4}).out;
  EXPECT_EQ(date.decode(withZone, false), 11);
  EXPECT_EQ(date.kind, AmfKind::Date);
  EXPECT_EQ(date.number, 5.0);
  EXPECT_EQ(date.timezone, -60);

  // The ECMA array's four-byte count comes first; its named values are then read like an object's
  // and close with the object end marker.
  const auto ecma = AmfBytes().ecmaArrayStart(1).name("duration").number(120.0).objectEnd().out;
  AmfProperty array;
  EXPECT_EQ(array.decode(ecma, false), static_cast<int>(ecma.size()));
  EXPECT_EQ(array.object.byName("duration").number, 120.0);

  // A strict array with a count of 2 holds two unnamed values, read in order.
  const auto strict = AmfBytes().raw({0x0A}).u32(2).string("x").number(3.0).out;
  AmfProperty list;
  EXPECT_EQ(list.decode(strict, false), static_cast<int>(strict.size()));
  ASSERT_EQ(list.object.count(), 2u);
  EXPECT_EQ(list.object.at(1).number, 3.0);

  // A count of 3 with only two values present fails, rather than returning what was read.
  const auto shortStrict = AmfBytes().raw({0x0A}).u32(3).string("x").number(3.0).out;
  EXPECT_EQ(list.decode(shortStrict, false), -1);
}

// An out-of-range index or an unknown name gives an Invalid property whose string is empty and
// whose number is zero.
TEST(AmfObjectAccess, MissingIndexOrNameGivesInvalid) {
  const auto bytes = AmfBytes().string("a").string("b").string("c").out;
  AmfObject sequence;
  ASSERT_GT(sequence.decode(bytes, false), 0);
  ASSERT_EQ(sequence.count(), 3u);
  EXPECT_EQ(sequence.at(5).kind, AmfKind::Invalid);
  EXPECT_EQ(sequence.at(5).string, "");
  EXPECT_EQ(sequence.at(5).number, 0.0);
  EXPECT_EQ(sequence.byName("nothing").kind, AmfKind::Invalid);
}

// These cases show the search finds duration in an ECMA array, and in an object nested inside the
// first object, but never in a second top-level object that follows a first object lacking it.
TEST(AmfSearch, DurationIsLookedForUpToTheFirstNestedObject) {
  auto metadata = [](auto&& fill) {
    AmfBytes bytes;
    fill(bytes);
    AmfObject decoded;
    EXPECT_GT(decoded.decode(bytes.out, false), 0);
    AmfProperty found;
    const bool ok = findFirstMatchingProperty(decoded, "duration", found);
    return ok ? found.number : -1.0;
  };
  EXPECT_EQ(metadata([](AmfBytes& b) {
              b.string("onMetaData").ecmaArrayStart(2).name("width").number(320).name("duration").number(120);
              b.objectEnd();
            }),
            120.0);
  EXPECT_EQ(metadata([](AmfBytes& b) {
              b.string("onMetaData").objectStart().name("width").number(320).objectEnd();
              b.objectStart().name("duration").number(120).objectEnd();
            }),
            -1.0);
  EXPECT_EQ(metadata([](AmfBytes& b) {
              b.objectStart().name("width").number(320).objectEnd();
              b.objectStart().name("duration").number(120).objectEnd();
            }),
            -1.0);
  EXPECT_EQ(metadata([](AmfBytes& b) {
              b.objectStart().name("outer").objectStart().name("duration").number(7).objectEnd().objectEnd();
            }),
            7.0);
}

TEST(AmfNesting, SixtyFourLevelsDecodeAndDeeperFails) {
  auto nestedArrays = [](size_t levels) {
    AmfBytes bytes;
    // Each level is a strict array with a count of 1 that holds the next level; the innermost
    // holds a null.
    for (size_t i = 0; i < levels; ++i) bytes.raw({0x0A}).u32(1);
    return bytes.null().out;
  };
  AmfProperty property;
  const auto deepest = nestedArrays(MaxAmfNesting);
  EXPECT_EQ(property.decode(deepest, false), static_cast<int>(deepest.size()));
  // One level past MaxAmfNesting fails, and so do a million levels.
  EXPECT_EQ(property.decode(nestedArrays(MaxAmfNesting + 1), false), -1);
  EXPECT_EQ(property.decode(nestedArrays(1000000), false), -1);

  AmfBytes objects;
  // Objects opened inside one another 100000 times, none of them closed, must fail as well.
  for (int i = 0; i < 100000; ++i) objects.objectStart().name("o");
  AmfObject sequence;
  EXPECT_EQ(sequence.decode(objects.out, false), -1);
}

// Each object holds an endless strict array whose first string hides the object's end marker, so
// the array reads on into the objects after it and fails at the end of the data; the object then
// ends at the hidden marker and the same objects are decoded again as its siblings. The work
// doubles with every object: 48 of them (672 bytes) would take 2^50 steps without the budget.
TEST(AmfNesting, ValuesThatReadPastTheirParentsEndFailWithoutDecodingTheSameBytesOverAndOver) {
  AmfBytes hostile;
  for (int i = 0; i < 48; ++i) {
    hostile.objectStart().name("").raw({0x0A}).u32(0xFFFFFFFF).raw({0x02, 0x00, 0x03, 0x00, 0x00, 0x09});
  }
  AmfObject sequence;
  EXPECT_EQ(sequence.decode(hostile.out, false), -1);
  AmfProperty value;
  EXPECT_EQ(value.decode(hostile.out, false), -1);
  AmfObject array;
  // decodeArray with an expected count of 48 meets the same data and must fail too.
  EXPECT_EQ(array.decodeArray(hostile.out, 48, false), -1);

  // Well-formed data of any size stays far within the budget: a keyframe index of 20000 times
  // and positions, as long recordings carry in their metadata.
  AmfBytes metadata;
  // Two strict arrays of 20000 numbers each sit inside keyframes: 40000 values that must decode in
  // full.
  metadata.string("onMetaData").ecmaArrayStart(1).name("keyframes").objectStart();
  for (const char* column : {"times", "filepositions"}) {
    metadata.name(column).raw({0x0A}).u32(20000);
    for (int i = 0; i < 20000; ++i) metadata.number(i);
  }
  metadata.objectEnd().objectEnd();
  AmfObject decoded;
  EXPECT_EQ(decoded.decode(metadata.out, false), static_cast<int>(metadata.out.size()));
  // Index 1 is the ECMA array that follows the onMetaData string.
  EXPECT_EQ(decoded.at(1).object.byName("keyframes").object.byName("times").object.count(), 20000u);
}

// A null is one byte on the wire and a whole decoded value in memory.
TEST(AmfNesting, OneMessageHoldsAtMostMaxAmfValuesValues) {
  // MaxAmfValues + 1 null markers, one byte per value.
  const std::vector<uint8_t> nulls(MaxAmfValues + 1, 0x05);
  const auto first = [&](size_t count) { return std::span<const uint8_t>(nulls).first(count); };
  AmfObject array;
  // Exactly MaxAmfValues values decode, consuming one byte each.
  EXPECT_EQ(array.decodeArray(first(MaxAmfValues), MaxAmfValues, false), static_cast<int>(MaxAmfValues));
  AmfObject tooMany;
  EXPECT_EQ(tooMany.decodeArray(nulls, MaxAmfValues + 1, false), -1);

  AmfBytes command;
  // The cap applies to the whole message. The string and number already count toward it, so a
  // strict array of MaxAmfValues nulls after them goes over, and the decode fails.
  command.string("_result").number(1).raw({0x0A}).u32(MaxAmfValues);
  command.out.insert(command.out.end(), MaxAmfValues, 0x05);
  AmfObject sequence;
  EXPECT_EQ(sequence.decode(command.out, false), -1);
}

// Each encoder returns the bytes it wrote: "connect" is 1 + 2 + 7 = 10, a number 1 + 8 = 9, a
// boolean 2, and the 65535-byte string 1 + 2 + 65535 = 65538.
TEST(AmfWriter, EveryEncoderRoundTrips) {
  std::vector<uint8_t> out;
  AmfWriter writer(out);
  const std::string longText(65535, 'y');
  EXPECT_EQ(writer.encodeString("connect"), 10u);
  EXPECT_EQ(writer.encodeNumber(-2.5), 9u);
  EXPECT_EQ(writer.encodeBoolean(true), 2u);
  EXPECT_EQ(writer.encodeString(longText), 65538u);
  // The object marker is written by hand; the named encoders that follow become its properties,
  // and writeObjectEnd closes it with three bytes.
  writer.writeByte(0x03);
  // A named string is name length, name, marker, value length and value: 2 + 3 + 1 + 2 + 3 = 11.
  // Likewise "capabilities" is 2 + 12 + 9 = 23 and "fpad" is 2 + 4 + 2 = 8.
  EXPECT_EQ(writer.encodeNamedString("app", "vod"), 11u);
  EXPECT_EQ(writer.encodeNamedNumber("capabilities", 15.0), 23u);
  EXPECT_EQ(writer.encodeNamedBoolean("fpad", false), 8u);
  EXPECT_EQ(writer.writeObjectEnd(), 3u);
  ASSERT_TRUE(writer.ok());

  AmfObject decoded;
  ASSERT_EQ(decoded.decode(out, false), static_cast<int>(out.size()));
  ASSERT_EQ(decoded.count(), 5u);
  EXPECT_EQ(decoded.at(0).string, "connect");
  EXPECT_EQ(decoded.at(1).number, -2.5);
  // A true boolean decodes with number 1.
  EXPECT_EQ(decoded.at(2).number, 1.0);
  EXPECT_EQ(decoded.at(3).string, longText);
  const AmfObject& object = decoded.at(4).object;
  EXPECT_EQ(object.byName("app").string, "vod");
  EXPECT_EQ(object.byName("capabilities").number, 15.0);
  EXPECT_EQ(object.byName("fpad").kind, AmfKind::Boolean);
  EXPECT_EQ(object.byName("fpad").number, 0.0);

  std::vector<uint8_t> integers;
  AmfWriter intWriter(integers);
  // The integer encoders write big-endian with no marker: two, three and four bytes.
  intWriter.encodeInt16(0x1234);
  intWriter.encodeInt24(0xABCDEF);
  intWriter.encodeInt32(0x0012D0FF);
  EXPECT_EQ(integers, (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD, 0xEF, 0x00, 0x12, 0xD0, 0xFF}));
}

// 65536 bytes is one past what a two-byte length can hold. This applies to a value string and to a
// name alike: each encoder returns 0 and writes nothing.
TEST(AmfWriter, OverlongStringsAreRefusedWithoutWriting) {
  std::vector<uint8_t> out;
  AmfWriter writer(out);
  const std::string tooLong(65536, 'z');
  EXPECT_EQ(writer.encodeString(tooLong), 0u);
  EXPECT_EQ(writer.encodeNamedString("tcUrl", tooLong), 0u);
  EXPECT_EQ(writer.encodeNamedNumber(tooLong, 1.0), 0u);
  EXPECT_TRUE(out.empty());
  // One refusal is enough to leave the writer not ok.
  EXPECT_FALSE(writer.ok());
}

}  // namespace
}  // namespace quillix::rtmp
