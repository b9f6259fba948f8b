#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <string>

#include "platform/ui/dialog_units.h"

namespace quillix::ui {

// A bitmap resource by its number, as 32-bit pixels (QImage::Format_RGB32); a null image when
// there is no such resource.
QImage loadBitmap(int id);

// An icon resource by its number, with every size it was drawn in.
QIcon loadIcon(int id);

// The pixels per inch the dialog layouts are computed for, and so the source of start-up's DPI
// factors. Layouts, faces and dialog fonts all live in Qt's device-independent pixels at 96 per
// inch; Qt maps that grid onto the screen for whole windows (dense screens, QT_SCALE_FACTOR,
// QT_FONT_DPI), so controls never need shrinking against faces drawn for 96 DPI. The screen's own
// logical DPI is not used: with Qt's scaling off, a font DPI setting raises it while nothing else
// grows.
struct ScreenDpi {
  int x = LayoutDpi;
  int y = LayoutDpi;
};
ScreenDpi layoutDpi();

// The font of a dialog: the named face at `points` on the layouts' 96 DPI, whatever the screen says,
// so that layouts in dialog units keep matching their bitmaps. Arial is served by its
// metric-compatible twin, Liberation Sans.
QFont dialogFont(const std::string& name, int points);

}  // namespace quillix::ui
