#include "ui/windows/splash_window.h"

#include <memory>

#include "ui/windows/main_window.h"

namespace quillix {

namespace Style = ui::WindowStyle;

ui::DialogTemplate splashTemplate() {
  ui::DialogTemplate dialog;
  dialog.id = SplashWindow::TemplateId;
  dialog.width = 51;
  dialog.height = 15;
  dialog.style = Style::Popup | Style::ModalFrame | Style::Visible;
  dialog.controls.emplace_back(-1, ui::ControlKind::Static, ui::UnitRect{1, 3, 46, 8}, "Initializing ...",
                               Style::Visible);
  return dialog;
}

SplashWindow::SplashWindow(std::function<void()> startCapture) : startCapture_(std::move(startCapture)) {}

int SplashWindow::run() { return runModal(splashTemplate()); }

void SplashWindow::onInitDialog() { setTimer(StartTimer, StartDelayMs); }

void SplashWindow::onTimer(int id) {
  if (id != StartTimer) return;
  stopTimer(StartTimer);
  showWindow(ui::ShowCommand::Hide);
  startCapture_();
  openMainWindow();
}

void SplashWindow::openMainWindow() {
  auto main = std::make_unique<MainWindow>();
  main->run();
  showWindow(ui::ShowCommand::Hide);
  // Destroying the main window takes its buttons, bitmaps and companion windows with it.
  main.reset();
}

}  // namespace quillix
