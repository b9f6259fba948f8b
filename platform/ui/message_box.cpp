#include "platform/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <future>
#include <memory>

#include "platform/sys/ui_hooks.h"
#include "platform/ui/messages.h"
#include "platform/ui/qt_text.h"

namespace quillix::ui {
namespace {

void showModalBox(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, toQString(MessageBoxTitle), toQString(text), QMessageBox::Ok);
  box.exec();
}

// A box of its own, modeless, that reports when the user has closed it.
void showOwnBox(const std::string& text, const std::shared_ptr<std::promise<void>>& closed) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, toQString(MessageBoxTitle), toQString(text), QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  QObject::connect(
      box, &QMessageBox::finished, box, [closed] { closed->set_value(); }, Qt::SingleShotConnection);
  box->show();
}

}  // namespace

void showMessageBox(const std::string& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  if (onUiThread()) {
    showModalBox(text);
    return;
  }
  // A worker's box blocks only the worker: the windows and other workers' boxes stay usable, as a
  // box shown by another thread is on the desktop.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> answered = closed->get_future();
  QMetaObject::invokeMethod(
      app, [text, closed] { showOwnBox(text, closed); }, Qt::QueuedConnection);
  answered.wait();
}

bool askYesNo(const std::string& question) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  const auto ask = [&question] {
    QMessageBox box(QMessageBox::NoIcon, toQString(MessageBoxTitle), toQString(question),
                    QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  if (onUiThread()) return ask();
  bool yes = false;
  QMetaObject::invokeMethod(
      app, [&yes, &ask] { yes = ask(); }, Qt::BlockingQueuedConnection);
  return yes;
}

void installMessageBoxHook() {
  sys::uiHooks().showMessageBox = showMessageBox;
  sys::uiHooks().askYesNo = askYesNo;
}

}  // namespace quillix::ui
