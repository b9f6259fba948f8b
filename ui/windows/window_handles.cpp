#include "ui/windows/window_handles.h"

#include <QCoreApplication>

#include "platform/ui/messages.h"

namespace quillix {

QPointer<ui::Window> MainWindowHandle;
QPointer<ui::Window> ListWindowHandle;
QPointer<ui::Window> OptionsDialogHandle;

void showMainWindow() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  ui::runOnUiThread(app, [] {
    ui::Window* window = MainWindowHandle;
    if (window == nullptr) return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
  });
}

}  // namespace quillix
