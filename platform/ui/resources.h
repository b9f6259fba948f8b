#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <string>

namespace quillix::ui {

// A bitmap resource by its number, as 32-bit pixels (QImage::Format_RGB32); a null image when
// there is no such resource.
QImage loadBitmap(int id);

// An icon resource by its number, with every size it was drawn in.
QIcon loadIcon(int id);

// The screen's logical pixels per inch, horizontally and vertically, in Qt's device-independent
// pixels. Qt scales whole windows on dense screens, bitmaps and controls alike, so this stays
// near 96 there and layouts drawn for 96 DPI keep fitting their bitmaps.
struct ScreenDpi {
  int x = 96;
  int y = 96;
};
ScreenDpi screenDpi();

// The font of a dialog: the named face at `points` on a 96 DPI screen, whatever the screen says,
// so that layouts in dialog units keep matching their bitmaps. Arial is served by its
// metric-compatible twin, Liberation Sans.
QFont dialogFont(const std::string& name, int points);

}  // namespace quillix::ui
