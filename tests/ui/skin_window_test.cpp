#include <gtest/gtest.h>

#include "platform/ui/painter.h"
#include "platform/ui/resources.h"
#include "resources/skin_layout.h"
#include "tests/ui/qt_support.h"
#include "ui/skin/dib_image.h"
#include "ui/skin/region_from_bitmap.h"
#include "ui/skin/skin_dialog.h"

namespace quillix {
namespace {

const QRgb Magenta = qRgb(255, 0, 255);

TEST(RegionFromBitmap, TheShapeIsExactlyTheFaceWithItsHoles) {
  QImage face(40, 30, QImage::Format_RGB888);  // a 24-bit face, copied to 32 bits for the walk
  face.fill(Magenta);
  for (int y = 2; y < 28; ++y) {
    for (int x = 3 + (y % 3); x < 37; ++x) face.setPixel(x, y, qRgb(58, 34, 90));
  }
  face.setPixel(20, 15, Magenta);
  const std::optional<QRegion> shape = regionFromBitmap(face, ui::FaceKeyColour, 0);
  ASSERT_TRUE(shape);
  for (int y = 0; y < face.height(); ++y) {
    for (int x = 0; x < face.width(); ++x) {
      EXPECT_EQ(shape->contains(QPoint(x, y)), face.pixel(x, y) != Magenta) << x << "," << y;
    }
  }
  EXPECT_FALSE(regionFromBitmap(QImage(), ui::FaceKeyColour, 0));
}

TEST(RegionFromBitmap, ManyBatchesMergeIntoOneShape) {
  QImage stripes(101, 60, QImage::Format_RGB32);
  stripes.fill(Magenta);
  for (int y = 0; y < 60; ++y) {
    for (int x = y % 2; x < 101; x += 2) stripes.setPixel(x, y, qRgb(1, 2, 3));
  }
  const std::optional<QRegion> shape = regionFromBitmap(stripes, ui::FaceKeyColour, 0);
  ASSERT_TRUE(shape);
  int covered = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 101; ++x) {
      ASSERT_EQ(shape->contains(QPoint(x, y)), stripes.pixel(x, y) != Magenta) << x << "," << y;
      covered += shape->contains(QPoint(x, y)) ? 1 : 0;
    }
  }
  EXPECT_EQ(covered, 30 * 51 + 30 * 50);
}

TEST(DibImage, APictureIsStoredUpsideDownAndDrawnAsStored) {
  QImage picture(4, 3, QImage::Format_RGB32);
  picture.fill(qRgb(0, 0, 255));
  for (int x = 0; x < 4; ++x) picture.setPixel(x, 0, qRgb(255, 0, 0));
  DibImage image;
  image.createFromPicture(picture, 4, 3);
  ASSERT_EQ(image.pixels32().size(), 12u);
  EXPECT_EQ(image.pixels32()[0], 0x00FF0000u);  // memory row 0 holds the picture's top row
  EXPECT_EQ(image.pixels32()[11], 0x000000FFu);
  EXPECT_EQ(image.palette().size(), 256u);

  QImage screen(6, 5, QImage::Format_RGB32);
  screen.fill(Qt::white);
  {
    ui::Painter painter(&screen, QFont());
    image.draw(painter, 1, 1);
  }
  // Memory row 0 is the bottom row on screen, so the red row shows at the bottom.
  EXPECT_EQ(screen.pixel(1, 3), qRgb(255, 0, 0));
  EXPECT_EQ(screen.pixel(4, 1), qRgb(0, 0, 255));
  EXPECT_EQ(screen.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(screen.pixel(5, 4), qRgb(255, 255, 255));
}

TEST(DibImage, AHeaderCopiesAtMostItsSectionAndABadOneLeavesNothing) {
  DibImage image;
  const std::vector<RgbQuad> table = {{0, 0, 255, 0}, {255, 0, 0, 0}};
  // A claimed image size beyond the 2 × 2 section (8 bytes) copies only the section.
  const std::vector<uint8_t> bits = {0b01000000, 0, 0, 0, 0b10000000, 0, 0, 0, 0xAA, 0xBB};
  image.createFromHeader({2, 2, 1, 4096}, table, bits);
  EXPECT_EQ(image.colourCount(), 2);
  EXPECT_EQ(image.palette()[0], (PaletteEntry{255, 0, 0, 0}));
  const QImage shown = image.toImage();
  EXPECT_EQ(shown.pixel(0, 1), qRgb(255, 0, 0));  // bottom row, first pixel: index 0
  EXPECT_EQ(shown.pixel(1, 1), qRgb(0, 0, 255));
  EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 255));

  image.createFromHeader({2, 2, 24, 0}, {}, std::vector<uint8_t>(3));
  EXPECT_EQ(image.toImage().pixel(1, 1), qRgb(0, 0, 0));  // missing bytes stay zero
  EXPECT_THROW(image.createFromHeader({0, 2, 24, 0}, {}, bits), DibError);
  EXPECT_TRUE(image.isNull());
  EXPECT_EQ(image.pixels(), nullptr);
}

class FaceDialog : public SkinDialog {
 protected:
  void onInitDialog() override { applySkin(skin::MainFaceId); }
};

TEST(SkinDialog, TheFaceBitmapShapesAndPaintsTheWindow) {
  ui::DialogTemplate dialog;
  dialog.width = 342;
  dialog.height = 229;
  dialog.style = ui::WindowStyle::Popup | ui::WindowStyle::Caption;
  FaceDialog window;
  window.create(dialog);
  EXPECT_EQ(window.style() & ui::WindowStyle::Caption, 0u);
  EXPECT_NE(window.style() & ui::WindowStyle::ClipChildren, 0u);
  const QImage face = ui::loadBitmap(skin::MainFaceId);
  const QRegion shape = window.mask();
  EXPECT_TRUE(shape.contains(QPoint(255, 200)));
  EXPECT_FALSE(shape.contains(QPoint(0, 0)));
  EXPECT_FALSE(shape.contains(QPoint(510, 397)));
  EXPECT_FALSE(shape.contains(QPoint(511, 200)));  // the window is wider than its face
  const QImage painted = window.grab().toImage();
  EXPECT_EQ(painted.pixel(255, 200), face.pixel(255, 200));
  EXPECT_EQ(painted.pixel(60, 40), face.pixel(60, 40));
}

}  // namespace
}  // namespace quillix
