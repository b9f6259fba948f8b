/*
 * Drives StreamAssembler through table-driven frame sequences. For each add it checks the returned
 * result, the bytes passed to the callback, and the total reported by handedOn(). Each case
 * replays its steps on a fresh assembler. The callback appends whatever comes out, so the expected
 * text shows that every byte is handed on once, in order, and only when it is contiguous. Two
 * further tests check that adjacent held pieces are stored as one, and that memoryBytes stays
 * within the bound when many tiny pieces arrive.
 */
#include "quic/stream_assembler.h"

#include <gtest/gtest.h>

#include <string>

namespace quillix::quic {
namespace {

// The largest stream offset QUIC allows; a frame whose end passes it is an Overflow.
constexpr uint64_t MaxOffset = (uint64_t{1} << 62) - 1;

// One add call: the frame it passes and the result it must return.
struct Step {
  uint64_t offset;
  std::string_view data;
  bool fin;
  Assembly result;
};

// maxHeldBytes bounds the memory used for data that cannot be handed on yet. handedOn is
// everything the callback must have received once all steps are done.
struct AssemblyCase {
  const char* name;
  size_t maxHeldBytes;
  std::vector<Step> steps;
  std::string handedOn;
};

constexpr bool Fin = true;

// In these cases a FIN that arrives early returns Going until the gap fills. A second FIN at a
// different end, or a FIN below bytes already held, returns Overflow, and every later step in that
// case also returns Overflow with nothing handed on. A frame ending exactly at MaxOffset is
// accepted but held, because the bytes before it never arrive.
const std::vector<AssemblyCase> AssemblyCases = {
    {"in order", 1024, {{0, "abc", false, Assembly::Going}, {3, "def", Fin, Assembly::Finished}}, "abcdef"},
    {"out of order", 1024, {{3, "def", false, Assembly::Going}, {0, "abc", false, Assembly::Going}}, "abcdef"},
    {"overlapping what was handed on",
     1024,
     {{0, "abcd", false, Assembly::Going}, {2, "cdef", false, Assembly::Going}, {1, "bcdefgh", false, Assembly::Going}},
     "abcdefgh"},
    {"retransmissions",
     1024,
     {{0, "abc", false, Assembly::Going}, {0, "abc", false, Assembly::Going}, {1, "b", false, Assembly::Going}},
     "abc"},
    {"overlapping what is held",
     1024,
     {{4, "efg", false, Assembly::Going},
      {6, "ghij", false, Assembly::Going},
      {5, "f", false, Assembly::Going},
      {2, "cdefghijk", false, Assembly::Going},
      {0, "ab", false, Assembly::Going}},
     "abcdefghijk"},
    {"FIN out of order",
     1024,
     {{3, "def", Fin, Assembly::Going}, {0, "abc", false, Assembly::Finished}, {0, "abc", false, Assembly::Finished}},
     "abcdef"},
    {"FIN without data", 1024, {{0, "abc", false, Assembly::Going}, {3, "", Fin, Assembly::Finished}}, "abc"},
    {"FIN sent again", 1024, {{0, "abc", Fin, Assembly::Finished}, {0, "abc", Fin, Assembly::Finished}}, "abc"},
    {"data beyond the FIN", 1024, {{0, "abc", Fin, Assembly::Finished}, {3, "d", false, Assembly::Overflow}}, "abc"},
    {"a second FIN elsewhere",
     1024,
     {{5, "fg", Fin, Assembly::Going}, {0, "abc", Fin, Assembly::Overflow}, {3, "de", false, Assembly::Overflow}},
     ""},
    {"FIN before bytes already held",
     1024,
     {{10, "xx", false, Assembly::Going}, {0, "abc", Fin, Assembly::Overflow}},
     ""},
    {"end beyond 2^62 - 1", 1024, {{MaxOffset - 1, "abc", false, Assembly::Overflow}}, ""},
    {"end at 2^62 - 1", 1024, {{MaxOffset - 3, "abc", Fin, Assembly::Going}}, ""},
    // 30 held bytes and their piece fill 94 of 100; ten more in a second piece do not fit, and the
    // stream stays refused.
    {"held bytes beyond the bound",
     100,
     {{10, std::string_view("0123456789012345678901234567890", 30), false, Assembly::Going},
      {50, "0123456789", false, Assembly::Overflow},
      {0, "abc", false, Assembly::Overflow}},
     ""},
};

TEST(StreamAssembler, FramesComeOutInOrderOnce) {
  for (const AssemblyCase& c : AssemblyCases) {
    SCOPED_TRACE(c.name);
    StreamAssembler assembler(c.maxHeldBytes);
    std::string handedOn;
    for (const Step& step : c.steps) {
      // The Bytes points into the case's string literal, which outlives the call.
      const Bytes data(reinterpret_cast<const uint8_t*>(step.data.data()), step.data.size());
      // The callback appends each run it is given, so a run handed on twice or out of order would
      // show up in handedOn.
      EXPECT_EQ(
          assembler.add(step.offset, data, step.fin, [&](Bytes bytes) { handedOn.append(bytes.begin(), bytes.end()); }),
          step.result)
          << "at offset " << step.offset;
    }
    EXPECT_EQ(handedOn, c.handedOn);
    // handedOn() must match how many bytes the callback actually received.
    EXPECT_EQ(assembler.handedOn(), handedOn.size());
  }
}

// Pieces at 12, 14 and 16 each end where the next begins. Nothing reaches offset 0, so all 6 bytes
// stay held, and they cost one piece: 6 + 64, where three separate pieces would cost 6 + 3 * 64 =
// 198.
TEST(StreamAssembler, PiecesThatMeetAreHeldAsOne) {
  StreamAssembler assembler(1024);
  const std::string text = "abcdefgh";
  const Bytes bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const auto ignore = [](Bytes) {};
  assembler.add(12, bytes.subspan(2, 2), false, ignore);
  assembler.add(14, bytes.subspan(4, 2), false, ignore);
  assembler.add(16, bytes.subspan(6, 2), false, ignore);
  EXPECT_EQ(assembler.heldBytes(), 6u);
  EXPECT_EQ(assembler.memoryBytes(), 6u + 64u);
}

// Bytes at odd offsets never touch, so each becomes its own piece. If each piece costs 1 + 64
// bytes, 63 fit in 4096; the 64th add, at offset 127, overflows, and the loop's increment leaves
// offset at 129, under the 200 checked.
TEST(StreamAssembler, ManyTinyPiecesStayWithinTheBound) {
  constexpr size_t Bound = 4096;
  StreamAssembler assembler(Bound);
  const uint8_t byte = 'x';
  Assembly result = Assembly::Going;
  uint64_t offset = 1;
  for (; result == Assembly::Going && offset < 1'000'000; offset += 2) {
    result = assembler.add(offset, Bytes(&byte, 1), false, [](Bytes) {});
    EXPECT_LE(assembler.memoryBytes(), Bound);
  }
  // The loop stops at the first result that is not Going; it must be Overflow and not the offset
  // limit.
  EXPECT_EQ(result, Assembly::Overflow);
  EXPECT_LT(offset, 200u);
}

}  // namespace
}  // namespace quillix::quic
