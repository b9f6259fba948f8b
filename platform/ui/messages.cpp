#include "platform/ui/messages.h"

#include <QCoreApplication>
#include <QThread>

namespace quillix::ui {
namespace {

intptr_t deliver(QObject* target, uint32_t message, intptr_t wParam, intptr_t lParam) {
  auto* receiver = dynamic_cast<MessageTarget*>(target);
  return receiver == nullptr ? 0 : receiver->onMessage(message, wParam, lParam);
}

}  // namespace

bool onUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void runOnUiThread(QObject* context, std::function<void()> work) {
  if (onUiThread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void runOnUiThreadAndWait(QObject* context, const std::function<void()>& work) {
  if (onUiThread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

intptr_t sendMessage(QObject* target, uint32_t message, intptr_t wParam, intptr_t lParam) {
  if (target == nullptr) return 0;
  intptr_t answer = 0;
  runOnUiThreadAndWait(target, [&] { answer = deliver(target, message, wParam, lParam); });
  return answer;
}

void postMessage(QObject* target, uint32_t message, intptr_t wParam, intptr_t lParam) {
  if (target == nullptr) return;
  QMetaObject::invokeMethod(
      target, [target, message, wParam, lParam] { deliver(target, message, wParam, lParam); }, Qt::QueuedConnection);
}

}  // namespace quillix::ui
