#pragma once

#include <QImage>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "ui/skin/dib_format.h"

namespace quillix {

namespace ui {
class Painter;
}

// Raised when no pixel section can be made for a header; the image is empty afterwards.
class DibError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A device-independent image: header, colour table, palette and its own pixel bytes, stored
// bottom row first as such images are. Code may write straight into pixels() between draws.
class DibImage {
 public:
  // Copies the header, the colour table and the image bytes (the header's image size, or rows ×
  // height when that is 0, never more than the section holds or `bits` offers) and builds the
  // palette. Throws DibError for a header no section can be made for.
  void createFromHeader(const DibHeader& header, std::span<const RgbQuad> colourTable, std::span<const uint8_t> bits);

  // Renders `picture` at width × height and stores it as a 32-bit image, rendered row r in memory
  // row r. Since memory row 0 is the bottom row on screen, the stored image is the picture turned
  // upside down: a picture drawn upside down shows upright.
  void createFromPicture(const QImage& picture, int width, int height);

  // Draws the whole image at its own size with its top-left corner at (x, y).
  void draw(ui::Painter& painter, int x, int y) const;

  // The pixel bytes (null when empty) and, for 32-bit images, the same bytes as pixels.
  uint8_t* pixels() { return words_.empty() ? nullptr : reinterpret_cast<uint8_t*>(words_.data()); }
  std::span<uint32_t> pixels32();

  bool isNull() const { return words_.empty(); }
  int colourCount() const { return colourCount_; }
  const std::vector<PaletteEntry>& palette() const { return palette_; }
  // The image as it shows on screen, top row first.
  QImage toImage() const;

 private:
  void reset();
  std::span<const uint8_t> bytes() const;
  void drawPixelsInPlace(ui::Painter& painter, int x, int y) const;

  DibHeader header_;
  std::array<RgbQuad, 256> colours_{};
  int colourCount_ = 0;
  // The pixel bytes; every row is a whole number of 32-bit words, so the image is too.
  std::vector<uint32_t> words_;
  std::vector<PaletteEntry> palette_;
};

}  // namespace quillix
