#pragma once

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ui/window.h"

// Helpers of the widget tests, which run on Qt's offscreen platform.
namespace quillix::test {

// Sends a mouse event to `widget` at `pos` (widget coordinates).
void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
               Qt::MouseButtons buttons = Qt::LeftButton);
void sendKey(QWidget* widget, int key, const QString& text = {});

// Processes events until `done` holds or `timeoutMs` pass; returns whether it holds.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000);

// A window that records what reaches it and lets a test answer messages.
class RecordingWindow : public ui::Window {
 public:
  struct Notification {
    int id;
    int code;
  };

  using ui::Window::Window;

  std::vector<std::pair<int, int>> commands;
  std::vector<Notification> notifications;
  std::vector<uint32_t> messages;
  std::function<intptr_t(uint32_t, intptr_t, intptr_t)> answer;
  std::function<intptr_t(int, int, void*)> onNotification;
  std::function<void(int)> timerHandler;

  intptr_t onMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override {
    messages.push_back(message);
    return answer ? answer(message, wParam, lParam) : 0;
  }

 protected:
  void onCommand(int id, int code) override { commands.emplace_back(id, code); }
  intptr_t onNotify(int id, int code, void* record) override {
    notifications.push_back({id, code});
    return onNotification ? onNotification(id, code, record) : 0;
  }
  void onTimer(int id) override {
    if (timerHandler) timerHandler(id);
  }
};

// True when `pixel` lies (within `slack` per channel) on the straight line between two colours,
// as every anti-aliased pixel of text drawn in `b` over `a` does.
bool isBlendOf(QRgb pixel, QRgb a, QRgb b, int slack = 3);

}  // namespace quillix::test
