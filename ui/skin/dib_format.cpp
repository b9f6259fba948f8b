#include "ui/skin/dib_format.h"

#include <algorithm>

namespace quillix {
namespace {

constexpr uint64_t MaxImageBytes = 256ull << 20;

constexpr std::array<PaletteEntry, 16> StandardColours = {{
    {0, 0, 0, 0},
    {255, 255, 255, 0},
    {0, 0, 255, 0},
    {0, 255, 0, 0},
    {0, 255, 255, 0},
    {255, 0, 0, 0},
    {255, 0, 255, 0},
    {255, 255, 0, 0},
    {0, 0, 128, 0},
    {0, 128, 0, 0},
    {0, 128, 128, 0},
    {128, 0, 0, 0},
    {128, 0, 128, 0},
    {128, 128, 0, 0},
    {128, 128, 128, 0},
    {192, 192, 192, 0},
}};

bool supportedDepth(int bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

uint32_t packed(uint32_t red, uint32_t green, uint32_t blue) { return (red << 16) | (green << 8) | blue; }

uint32_t fromTable(std::span<const RgbQuad> colours, size_t index) {
  if (index >= colours.size()) return 0;
  const RgbQuad& entry = colours[index];
  return packed(entry.red, entry.green, entry.blue);
}

// One pixel of a row; the row is known to hold `width` pixels of this depth.
uint32_t pixelAt(std::span<const uint8_t> row, int bitCount, size_t x, std::span<const RgbQuad> colours) {
  switch (bitCount) {
    case 1:
      return fromTable(colours, (row[x / 8] >> (7 - x % 8)) & 1u);
    case 4:
      return fromTable(colours, (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu);
    case 8:
      return fromTable(colours, row[x]);
    case 16: {
      // Five bits per channel, 0RRRRRGGGGGBBBBB, widened to eight.
      const uint32_t value = row[2 * x] | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
      const auto widen = [](uint32_t five) { return (five << 3) | (five >> 2); };
      return packed(widen((value >> 10) & 0x1F), widen((value >> 5) & 0x1F), widen(value & 0x1F));
    }
    case 24:
      return packed(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default:
      return packed(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
  }
}

}  // namespace

int colourTableSize(int bitCount) {
  switch (bitCount) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

int64_t dibRowBytes(int32_t width, int bitCount) {
  return ((static_cast<int64_t>(width) * bitCount + 31) & ~int64_t{31}) / 8;
}

std::optional<uint64_t> dibImageBytes(const DibHeader& header) {
  if (header.width <= 0 || header.height <= 0 || !supportedDepth(header.bitCount)) return std::nullopt;
  const uint64_t bytes =
      static_cast<uint64_t>(dibRowBytes(header.width, header.bitCount)) * static_cast<uint64_t>(header.height);
  if (bytes > MaxImageBytes) return std::nullopt;
  return bytes;
}

std::vector<PaletteEntry> defaultPalette(int n) {
  if (n <= 0 || n > 256) n = 256;
  std::vector<PaletteEntry> palette;
  palette.reserve(static_cast<size_t>(n));
  const auto full = [&] { return palette.size() == static_cast<size_t>(n); };
  for (const PaletteEntry& entry : StandardColours) {
    if (full()) return palette;
    palette.push_back(entry);
  }
  for (int blue = 0; blue < 6; ++blue) {
    for (int green = 0; green < 6; ++green) {
      for (int red = 0; red < 6; ++red) {
        if (full()) return palette;
        palette.push_back(
            {static_cast<uint8_t>(red * 51), static_cast<uint8_t>(green * 51), static_cast<uint8_t>(blue * 51), 0});
      }
    }
  }
  for (int k = 0; k < 24; ++k) {
    if (full()) return palette;
    const auto level = static_cast<uint8_t>(k * 255 / 23);
    palette.push_back({level, level, level, 0});
  }
  return palette;
}

std::vector<PaletteEntry> paletteForTable(int tableSize, std::span<const RgbQuad> table) {
  if (tableSize <= 0) return defaultPalette(256);
  if (table.empty()) return defaultPalette(tableSize);
  std::vector<PaletteEntry> palette(static_cast<size_t>(tableSize));
  const size_t read = std::min(table.size(), palette.size());
  for (size_t i = 0; i < read; ++i) palette[i] = {table[i].red, table[i].green, table[i].blue, 0};
  return palette;
}

std::optional<std::vector<uint32_t>> dibToRgb32(const DibHeader& header, std::span<const RgbQuad> colours,
                                                std::span<const uint8_t> bits) {
  const std::optional<uint64_t> bytes = dibImageBytes(header);
  if (!bytes || *bytes > bits.size()) return std::nullopt;
  const auto width = static_cast<size_t>(header.width);
  const auto rowBytes = static_cast<size_t>(dibRowBytes(header.width, header.bitCount));
  std::vector<uint32_t> pixels(width * static_cast<size_t>(header.height));
  for (size_t y = 0; y < static_cast<size_t>(header.height); ++y) {
    const std::span<const uint8_t> row = bits.subspan(y * rowBytes, rowBytes);
    for (size_t x = 0; x < width; ++x) pixels[y * width + x] = pixelAt(row, header.bitCount, x, colours);
  }
  return pixels;
}

}  // namespace quillix
