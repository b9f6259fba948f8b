#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/sys/ui_hooks.h"
#include "platform/ui/messages.h"
#include "platform/ui/qt_text.h"

namespace quillix::ui {

void showMessageBox(const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  runOnUiThreadAndWait(app, [&text] {
    QMessageBox box(QMessageBox::NoIcon, toQString(MessageBoxTitle), toQString(text), QMessageBox::Ok);
    box.exec();
  });
}

void installMessageBoxHook() { sys::uiHooks().showMessageBox = showMessageBox; }

}  // namespace quillix::ui
