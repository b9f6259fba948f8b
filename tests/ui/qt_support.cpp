#include "tests/ui/qt_support.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <algorithm>
#include <cstdlib>

namespace quillix::test {

void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  const QPointF local(pos);
  QMouseEvent event(type, local, QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

void sendKey(QWidget* widget, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

bool isBlendOf(QRgb pixel, QRgb a, QRgb b, int slack) {
  const int channels[3][3] = {
      {qRed(pixel), qRed(a), qRed(b)}, {qGreen(pixel), qGreen(a), qGreen(b)}, {qBlue(pixel), qBlue(a), qBlue(b)}};
  // The share of b, estimated from the channel where a and b differ most.
  int widest = 0;
  for (int c = 1; c < 3; ++c) {
    if (std::abs(channels[c][2] - channels[c][1]) > std::abs(channels[widest][2] - channels[widest][1])) widest = c;
  }
  const int span = channels[widest][2] - channels[widest][1];
  const double share = span == 0 ? 0.0 : static_cast<double>(channels[widest][0] - channels[widest][1]) / span;
  if (share < -0.02 || share > 1.02) return false;
  for (const auto& channel : channels) {
    const double expected = channel[1] + share * (channel[2] - channel[1]);
    if (std::abs(channel[0] - expected) > slack) return false;
  }
  return true;
}

}  // namespace quillix::test
