#include "platform/ui/painter.h"

#include <gtest/gtest.h>

#include "platform/ui/resources.h"
#include "platform/ui/system_colours.h"
#include "tests/ui/qt_support.h"

namespace quillix::ui {
namespace {

const QRgb White = qRgb(255, 255, 255);

QImage blank(int width = 200, int height = 40) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(White);
  return image;
}

QImage textImage(const std::string& text, const QRect& rect, uint32_t format, bool opaque = false) {
  QImage image = blank();
  Painter painter(&image, dialogFont("Arial", 8));
  painter.setTransparentBackground(!opaque);
  painter.setBackColour(rgb(0, 0, 255));
  painter.drawText(text, rect, format);
  return image;
}

// The columns [first, last] that hold anything but white.
std::pair<int, int> inkColumns(const QImage& image) {
  int first = image.width();
  int last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == White) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  return {first, last};
}

TEST(Painter, PrefixesEllipsisAlignmentAndOpaqueText) {
  const QRect wide(10, 5, 180, 30);
  const uint32_t line = TextFormat::SingleLine | TextFormat::VCenter;
  EXPECT_EQ(textImage("A&&B", wide, line), textImage("A&B", wide, line | TextFormat::NoPrefix));
  EXPECT_NE(textImage("A&B", wide, line), textImage("AB", wide, line));  // B is underlined
  EXPECT_EQ(inkColumns(textImage("A&B", wide, line)), inkColumns(textImage("AB", wide, line)));

  const std::string longText(60, 'W');
  const QRect narrow(10, 5, 80, 30);
  EXPECT_GT(inkColumns(textImage(longText, narrow, line | TextFormat::NoClip)).second, 90);
  EXPECT_LE(inkColumns(textImage(longText, narrow, line | TextFormat::NoClip | TextFormat::EndEllipsis)).second, 89);
  EXPECT_LE(inkColumns(textImage(longText, narrow, line)).second, 89);

  const auto [left, right] = inkColumns(textImage("Status", wide, line | TextFormat::Right));
  EXPECT_GE(right, 185);
  const auto centred = inkColumns(textImage("Status", wide, line | TextFormat::Center));
  EXPECT_NEAR((centred.first + centred.second) / 2, 100, 2);
  EXPECT_LT(left, right);

  // Opaque text first fills its box with the background colour: the box's corners are blue.
  const QImage opaque = textImage("Done", wide, line, true);
  const auto [boxLeft, boxRight] = inkColumns(opaque);
  int boxTop = 0;
  while (opaque.pixel(boxLeft, boxTop) == White) ++boxTop;
  EXPECT_EQ(opaque.pixel(boxLeft, boxTop), qRgb(0, 0, 255));
  EXPECT_EQ(opaque.pixel(boxRight, boxTop), qRgb(0, 0, 255));
}

TEST(Painter, EdgesFocusRectanglesAndBlends) {
  QImage image = blank(40, 40);
  {
    Painter painter(&image, QFont());
    painter.drawEdge(QRect(0, 0, 20, 20), Edge::Sunken);
    painter.drawEdge(QRect(20, 20, 20, 20), Edge::Raised);
  }
  const auto colour = [](SystemColour role) { return toQColor(systemColour(role)).rgb(); };
  EXPECT_EQ(image.pixel(0, 0), colour(SystemColour::ButtonShadow));
  EXPECT_EQ(image.pixel(19, 19), colour(SystemColour::ButtonHighlight));
  EXPECT_EQ(image.pixel(1, 1), colour(SystemColour::DarkShadow));
  EXPECT_EQ(image.pixel(18, 18), colour(SystemColour::ButtonLight));
  EXPECT_EQ(image.pixel(20, 20), colour(SystemColour::ButtonLight));
  EXPECT_EQ(image.pixel(39, 39), colour(SystemColour::DarkShadow));
  EXPECT_EQ(image.pixel(10, 10), White);

  const QImage before = image;
  {
    Painter painter(&image, QFont());
    painter.drawFocusRect(QRect(2, 2, 30, 12));
  }
  EXPECT_NE(image, before);
  {
    Painter painter(&image, QFont());
    painter.drawFocusRect(QRect(2, 2, 30, 12));
  }
  EXPECT_EQ(image, before);

  QImage red(4, 4, QImage::Format_RGB32);
  red.fill(qRgb(255, 0, 0));
  QImage blended = blank(4, 4);
  {
    Painter painter(&blended, QFont());
    painter.alphaBlend(QRect(0, 0, 4, 4), red, red.rect(), 128);
  }
  EXPECT_NEAR(qGreen(blended.pixel(1, 1)), 127, 2);
  EXPECT_EQ(qRed(blended.pixel(1, 1)), 255);
}

TEST(Painter, BlitCopiesUnscaledAndTileRepeatsAndCuts) {
  const QImage symbol = loadBitmap(146);
  QImage image = blank(70, 40);
  {
    Painter painter(&image, QFont());
    painter.tile(symbol, QRect(0, 0, 70, 40));
  }
  EXPECT_EQ(image.pixel(5, 6), symbol.pixel(5, 6));
  EXPECT_EQ(image.pixel(35, 6), symbol.pixel(5, 6));
  EXPECT_EQ(image.pixel(65, 38), symbol.pixel(5, 2));
  QImage copy = blank(70, 40);
  {
    Painter painter(&copy, QFont());
    painter.blit(symbol, 10, 2, 20, 20, 5, 6);
  }
  EXPECT_EQ(copy.pixel(10, 2), symbol.pixel(5, 6));
  EXPECT_EQ(copy.pixel(29, 21), symbol.pixel(24, 25));
  EXPECT_EQ(copy.pixel(30, 21), White);
}

}  // namespace
}  // namespace quillix::ui
