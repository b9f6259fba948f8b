#include "platform/ui/resources.h"

#include <QFile>

#include "platform/ui/dialog_units.h"

namespace quillix::ui {

QImage loadBitmap(int id) {
  const QImage image(QStringLiteral(":/bitmaps/%1.png").arg(id));
  if (image.isNull()) return image;
  return image.convertToFormat(QImage::Format_RGB32);
}

QIcon loadIcon(int id) {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    const QString path = QStringLiteral(":/icons/%1-%2.png").arg(id).arg(size);
    if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
  }
  return icon;
}

ScreenDpi layoutDpi() { return {}; }

QFont dialogFont(const std::string& name, int points) {
  QString family = QString::fromStdString(name);
  if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0) family = QStringLiteral("Liberation Sans");
  QFont font(family);
  font.setPixelSize(mulDivRound(points, LayoutDpi, PointsPerInch));
  return font;
}

}  // namespace quillix::ui
