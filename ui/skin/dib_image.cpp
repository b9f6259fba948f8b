#include "ui/skin/dib_image.h"

#include <algorithm>
#include <optional>

#include "platform/ui/painter.h"

namespace quillix {

void DibImage::reset() {
  header_ = {};
  colours_ = {};
  colourCount_ = 0;
  words_.clear();
  palette_.clear();
}

void DibImage::createFromHeader(const DibHeader& header, std::span<const RgbQuad> colourTable,
                                std::span<const uint8_t> bits) {
  reset();
  const std::optional<uint64_t> sectionBytes = dibImageBytes(header);
  if (!sectionBytes) throw DibError("no image section for this bitmap header");
  header_ = header;
  colourCount_ = colourTableSize(header.bitCount);
  const size_t readable = std::min(colourTable.size(), static_cast<size_t>(colourCount_));
  std::copy_n(colourTable.begin(), readable, colours_.begin());
  words_.assign(static_cast<size_t>(*sectionBytes / 4), 0);
  const uint64_t wanted = header.imageSize != 0 ? header.imageSize : *sectionBytes;
  const size_t copied = static_cast<size_t>(std::min({wanted, *sectionBytes, static_cast<uint64_t>(bits.size())}));
  std::copy_n(bits.begin(), copied, pixels());
  palette_ = paletteForTable(colourCount_, std::span(colours_).first(readable));
}

void DibImage::createFromPicture(const QImage& picture, int width, int height) {
  reset();
  if (width <= 0 || height <= 0) throw DibError("no image section of this size");
  QImage rendered(width, height, QImage::Format_RGB32);
  rendered.fill(Qt::black);
  if (!picture.isNull()) rendered = picture.scaled(width, height).convertToFormat(QImage::Format_RGB32);
  header_ = {width, height, 32, 0};
  words_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  palette_ = paletteForTable(0, {});
  const std::span<uint32_t> memory = pixels32();
  for (int row = 0; row < height; ++row) {
    const auto* line = reinterpret_cast<const uint32_t*>(rendered.constScanLine(row));
    uint32_t* stored = memory.subspan(static_cast<size_t>(row) * static_cast<size_t>(width)).data();
    for (int x = 0; x < width; ++x) stored[x] = line[x] & 0x00FFFFFFu;
  }
}

std::span<uint32_t> DibImage::pixels32() {
  if (header_.bitCount != 32) return {};
  return words_;
}

std::span<const uint8_t> DibImage::bytes() const {
  return {reinterpret_cast<const uint8_t*>(words_.data()), words_.size() * 4};
}

QImage DibImage::toImage() const {
  if (words_.empty()) return {};
  const auto colours = std::span(colours_).first(static_cast<size_t>(colourCount_));
  const std::optional<std::vector<uint32_t>> rows = dibToRgb32(header_, colours, bytes());
  if (!rows) return {};
  QImage image(header_.width, header_.height, QImage::Format_RGB32);
  const auto width = static_cast<size_t>(header_.width);
  for (int y = 0; y < header_.height; ++y) {
    const size_t memoryRow = static_cast<size_t>(header_.height - 1 - y);
    auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (size_t x = 0; x < width; ++x) line[x] = 0xFF000000u | (*rows)[memoryRow * width + x];
  }
  return image;
}

void DibImage::draw(ui::Painter& painter, int x, int y) const {
  if (header_.bitCount == 32 && !words_.empty()) {
    drawPixelsInPlace(painter, x, y);
    return;
  }
  const QImage image = toImage();
  if (!image.isNull()) painter.blit(image, x, y, image.width(), image.height());
}

void DibImage::drawPixelsInPlace(ui::Painter& painter, int x, int y) const {
  // 32-bit pixels already are the screen's 0x00RRGGBB words: they are painted straight from
  // memory, and since memory row 0 is the bottom row the painter turns them over on the way.
  const QImage rows(reinterpret_cast<const uchar*>(words_.data()), header_.width, header_.height,
                    static_cast<qsizetype>(header_.width) * 4, QImage::Format_RGB32);
  QPainter& qt = painter.qt();
  qt.save();
  qt.translate(x, y + header_.height);
  qt.scale(1, -1);
  qt.drawImage(0, 0, rows);
  qt.restore();
}

}  // namespace quillix
