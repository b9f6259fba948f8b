#include "ui/skin/dib_format.h"

#include <gtest/gtest.h>

namespace quillix {
namespace {

TEST(DibFormat, DefaultPaletteHasStandardColoursCubeAndGreys) {
  const std::vector<PaletteEntry> palette = defaultPalette(256);
  ASSERT_EQ(palette.size(), 256u);
  EXPECT_EQ(palette[0], (PaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(palette[1], (PaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(palette[2], (PaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(palette[15], (PaletteEntry{192, 192, 192, 0}));
  EXPECT_EQ(palette[16], (PaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(palette[17], (PaletteEntry{51, 0, 0, 0}));  // red changes fastest
  EXPECT_EQ(palette[22], (PaletteEntry{0, 51, 0, 0}));
  EXPECT_EQ(palette[52], (PaletteEntry{0, 0, 51, 0}));
  EXPECT_EQ(palette[231], (PaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(palette[232], (PaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(palette[233], (PaletteEntry{11, 11, 11, 0}));
  EXPECT_EQ(palette[254], (PaletteEntry{243, 243, 243, 0}));
  EXPECT_EQ(palette[255], (PaletteEntry{255, 255, 255, 0}));
}

TEST(DibFormat, DefaultPaletteStopsAtTheRequestedCount) {
  EXPECT_EQ(defaultPalette(20).size(), 20u);
  EXPECT_EQ(defaultPalette(20)[19], defaultPalette(256)[19]);
  EXPECT_EQ(defaultPalette(0).size(), 256u);
  EXPECT_EQ(defaultPalette(300).size(), 256u);
}

TEST(DibFormat, PaletteOfAColourTableSwapsChannelsAndZeroesWhatWasNotRead) {
  const std::vector<RgbQuad> table = {{10, 20, 30, 99}, {1, 2, 3, 0}};
  const std::vector<PaletteEntry> palette = paletteForTable(16, table);
  ASSERT_EQ(palette.size(), 16u);
  EXPECT_EQ(palette[0], (PaletteEntry{30, 20, 10, 0}));
  EXPECT_EQ(palette[1], (PaletteEntry{3, 2, 1, 0}));
  EXPECT_EQ(palette[2], (PaletteEntry{}));
  EXPECT_EQ(paletteForTable(2, {}), defaultPalette(2));
  EXPECT_EQ(paletteForTable(0, table), defaultPalette(256));
}

TEST(DibFormat, ColourTablesAndRowSizesFollowTheDepth) {
  EXPECT_EQ(colourTableSize(1), 2);
  EXPECT_EQ(colourTableSize(4), 16);
  EXPECT_EQ(colourTableSize(8), 256);
  EXPECT_EQ(colourTableSize(24), 0);
  EXPECT_EQ(colourTableSize(32), 0);
  EXPECT_EQ(dibRowBytes(511, 24), 1536);
  EXPECT_EQ(dibRowBytes(3, 1), 4);
  EXPECT_EQ(dibRowBytes(384, 32), 1536);
  EXPECT_EQ(dibImageBytes({398, 377, 24, 0}), std::optional<uint64_t>(1196u * 377u));
  EXPECT_FALSE(dibImageBytes({0, 10, 24, 0}));
  EXPECT_FALSE(dibImageBytes({10, -10, 24, 0}));
  EXPECT_FALSE(dibImageBytes({10, 10, 7, 0}));
  EXPECT_FALSE(dibImageBytes({100000, 100000, 32, 0}));
}

TEST(DibFormat, PixelsOfEveryDepthBecome32BitPixelsRowByRow) {
  const std::vector<RgbQuad> table = {{0, 0, 0, 0}, {0xFF, 0x80, 0x01, 0}, {3, 2, 1, 0}};
  struct Case {
    uint16_t bits;
    std::vector<uint8_t> bytes;  // two rows of three pixels, each padded to 4 bytes
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {1, {0b10100000, 0, 0, 0, 0b01000000, 0, 0, 0}, {0x0180FF, 0, 0x0180FF, 0, 0x0180FF, 0}},
      {4, {0x12, 0x00, 0, 0, 0x00, 0x20, 0, 0}, {0x0180FF, 0x010203, 0, 0, 0, 0x010203}},
      {8, {1, 2, 0, 0, 0, 0, 1, 0}, {0x0180FF, 0x010203, 0, 0, 0, 0x0180FF}},
      {24,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0},
       {0x030201, 0x060504, 0x090807, 0x090909, 0, 0xFFFFFF}},
      {16,
       {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0},
       {0xFF, 0xFF00, 0xFF0000, 0xFFFFFF, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto pixels = dibToRgb32({3, 2, c.bits, 0}, table, c.bytes);
    ASSERT_TRUE(pixels) << c.bits;
    EXPECT_EQ(*pixels, c.expected) << c.bits;
  }
}

TEST(DibFormat, TooFewBytesOrAMissingColourEntryAreSafe) {
  EXPECT_FALSE(dibToRgb32({3, 2, 24, 0}, {}, std::vector<uint8_t>(23)));
  // Index 5 has no table entry and shows black.
  const auto pixels = dibToRgb32({1, 1, 8, 0}, {}, std::vector<uint8_t>{5, 0, 0, 0});
  ASSERT_TRUE(pixels);
  EXPECT_EQ((*pixels)[0], 0u);
}

}  // namespace
}  // namespace quillix
