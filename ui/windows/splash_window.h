#pragma once

#include <functional>

#include "platform/ui/window.h"

namespace quillix {

// The small "Initializing ..." window that carries the whole program. Its first timer tick hides
// it, starts capture and runs the main window modally inside the splash's own modal loop; the
// main window's close posts the quit message, which ends both loops. The splash stays hidden, but
// exists, for the life of the main window.
class SplashWindow : public ui::Window {
 public:
  static constexpr int TemplateId = 131;
  static constexpr int StartTimer = 0;
  static constexpr int StartDelayMs = 100;

  // `startCapture` runs on the first tick, after the splash is hidden and before the main window
  // opens.
  explicit SplashWindow(std::function<void()> startCapture);

  // Runs the splash modally until the program quits.
  int run();

 protected:
  void onInitDialog() override;
  void onTimer(int id) override;

 private:
  void openMainWindow();

  std::function<void()> startCapture_;
};

ui::DialogTemplate splashTemplate();

}  // namespace quillix
