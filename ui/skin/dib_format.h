#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillix {

// The header of a device-independent bitmap: uncompressed, rows bottom-up, each row padded to a
// multiple of 4 bytes. An image size of 0 means "rows × height".
struct DibHeader {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t imageSize = 0;
};

// One colour-table entry in the table's own byte order.
struct RgbQuad {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
};

// One logical-palette entry.
struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;

  bool operator==(const PaletteEntry&) const = default;
};

inline constexpr uint16_t LogicalPaletteVersion = 0x300;

// Colour-table entries a bitmap of this depth carries: 2, 16 or 256 for 1, 4 and 8 bits per
// pixel, none otherwise.
int colourTableSize(int bitCount);

// Bytes of one row: width × bits rounded up to whole 32-bit words.
int64_t dibRowBytes(int32_t width, int bitCount);

// The bytes the pixels of a header occupy, or nothing for a header that describes no image this
// code can hold (non-positive sizes, unsupported depths, more than 256 megabytes).
std::optional<uint64_t> dibImageBytes(const DibHeader& header);

// The 256-colour palette used when a bitmap has no colour table: the 16 standard colours, the
// 6 × 6 × 6 colour cube (red fastest) and 24 greys. n outside 1..256 means 256.
std::vector<PaletteEntry> defaultPalette(int n);

// The palette of a bitmap with `tableSize` colour-table entries, of which `table` could be read:
// the read entries with red and blue swapped into place, the rest zero. Without a colour table
// the default palette; when nothing could be read, the default palette of that many entries.
std::vector<PaletteEntry> paletteForTable(int tableSize, std::span<const RgbQuad> table);

// Converts the pixel bytes of a bitmap (bottom row first) to 32-bit pixels 0x00RRGGBB in the same
// row order. Returns nothing when the bytes are too short for the header.
std::optional<std::vector<uint32_t>> dibToRgb32(const DibHeader& header, std::span<const RgbQuad> colours,
                                                std::span<const uint8_t> bits);

}  // namespace quillix
