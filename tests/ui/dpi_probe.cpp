// Builds the main window after the program's own DPI step under whatever scaling the environment
// asks Qt for, and prints what a test needs to judge the layout:
//   scaled=<0|1> screen-dpi=<Qt's logical DPI> ratio=<device pixel ratio>
//   window=<w>x<h> button=<x>,<y>,<w>,<h>   (button 1009, once the DPI timer has run)
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <cstdio>

#include "ui/skin/dpi_scale.h"
#include "ui/windows/desktop_program.h"
#include "ui/windows/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  quillix::desktopShell(argc, argv);
  quillix::MainWindow window;
  window.create(quillix::mainWindowTemplate());
  QElapsedTimer clock;
  clock.start();
  while (window.timerRunning(quillix::MainWindow::DpiTimer) && clock.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  const QRect button = window.controlRect(quillix::MainWindow::SitesButton);
  std::printf("scaled=%d screen-dpi=%d ratio=%.2f window=%dx%d button=%d,%d,%d,%d\n", quillix::DpiScale.scaled ? 1 : 0,
              static_cast<int>(application.primaryScreen()->logicalDotsPerInchX()), window.devicePixelRatioF(),
              window.width(), window.height(), button.x(), button.y(), button.width(), button.height());
  return 0;
}
