#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <vector>

#include "platform/ui/colour.h"

namespace quillix::ui {

class Painter;

// Small images of one size, drawn by index over an optional background colour.
class ImageList {
 public:
  // Drawing styles: plain, or blended half and half with a colour (how selected rows show them).
  static constexpr int Normal = 0;
  static constexpr int Blend50 = 4;

  explicit ImageList(QSize imageSize) : size_(imageSize) {}

  // Adds an image (scaled to the list's size when it differs) and returns its index.
  int add(const QImage& image);
  int count() const { return static_cast<int>(images_.size()); }
  QSize imageSize() const { return size_; }

  // NoColour draws the images over what is already there. Returns the previous colour.
  Colour setBackColour(Colour colour);

  // Draws image `index` into `target` (cut to the target's size); nothing for a bad index.
  void draw(Painter& painter, int index, const QRect& target, int style, Colour blendColour) const;

 private:
  QSize size_;
  std::vector<QImage> images_;
  Colour backColour_ = NoColour;
};

}  // namespace quillix::ui
