#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

namespace quillix::ui {

// True on the thread that owns the application object, where every widget lives.
bool onUiThread();

// Runs `work` on the UI thread: at once when called there, otherwise queued behind the events
// already waiting. Dropped when `context` is destroyed first.
void runOnUiThread(QObject* context, std::function<void()> work);

// Runs `work` on the UI thread and waits for it. From a worker this blocks until the UI thread's
// event loop has run it.
void runOnUiThreadAndWait(QObject* context, const std::function<void()>& work);

// Receives numbered private messages. Every window and control that handles messages derives
// from it alongside its widget class.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual intptr_t onMessage(uint32_t message, intptr_t wParam, intptr_t lParam) = 0;
};

// Messages a control class of our own answers so that its window's control calls (text, check
// state) reach it as they reach stock controls.
namespace ControlMessage {
inline constexpr uint32_t SetText = 0x000C;   // lParam: const std::string* with the new text
inline constexpr uint32_t GetText = 0x000D;   // lParam: std::string* that receives the text
inline constexpr uint32_t GetCheck = 0x00F0;  // answers 1 when checked, else 0
inline constexpr uint32_t SetCheck = 0x00F1;  // wParam: 1 checks, 0 clears
}  // namespace ControlMessage

// The handle other code passes in wParam to name a window or control.
inline intptr_t handleOf(const QObject* object) { return reinterpret_cast<intptr_t>(object); }

// Delivers a message to `target` (a QObject that is also a MessageTarget) and returns the answer.
// On the UI thread it is handled at once; from another thread the caller waits until the UI
// thread has handled it. Records passed by pointer therefore stay valid for the whole call.
intptr_t sendMessage(QObject* target, uint32_t message, intptr_t wParam = 0, intptr_t lParam = 0);

// Queues a message for `target` on the UI thread and returns at once, from any thread. A message
// for a target destroyed in the meantime is dropped.
void postMessage(QObject* target, uint32_t message, intptr_t wParam = 0, intptr_t lParam = 0);

}  // namespace quillix::ui
