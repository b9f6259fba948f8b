#include "ui/windows/main_window.h"

#include <QCoreApplication>
#include <thread>

#include "engine/app_startup.h"
#include "engine/open_url.h"
#include "platform/ui/resources.h"
#include "resources/skin_layout.h"
#include "ui/windows/download_list_window.h"
#include "ui/skin/dpi_layout.h"
#include "ui/windows/options_dialog.h"
#include "ui/skin/skin_button.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

namespace Style = ui::WindowStyle;

constexpr const char* Title = "Quillix Dodar v4.2";

bool isSmallButton(int id) { return id != MainWindow::SitesButton && id != MainWindow::HelpButton; }

const char* pageFileFor(int buttonId) {
  switch (buttonId) {
    case MainWindow::SitesButton:
      return "sites.html";
    case MainWindow::HelpButton:
      return "help.html";
    default:
      return "index.html";
  }
}

// The opener may wait seconds for the desktop to hand the page on; the window must not. A page
// no program took is told in a box the worker's message hook shows on the UI thread.
void openPageInBackground(const std::string& pagePath) {
  std::thread([pagePath] { openShippedPage(pagePath); }).detach();
}

}  // namespace

ui::DialogTemplate mainWindowTemplate() {
  ui::DialogTemplate dialog;
  dialog.id = MainWindow::TemplateId;
  dialog.width = skin::MainWindowSize.width;
  dialog.height = skin::MainWindowSize.height;
  dialog.style = Style::Popup | Style::Visible;
  for (const skin::ButtonLayout& button : skin::MainButtons) {
    dialog.controls.emplace_back(button.id, ui::ControlKind::Button, button.rect, "", Style::Visible | Style::TabStop);
  }
  return dialog;
}

std::string pagePathFor(int buttonId) {
  return (QCoreApplication::applicationDirPath() + QStringLiteral("/help/") + pageFileFor(buttonId)).toStdString();
}

MainWindow::MainWindow() : openPage(openPageInBackground) {
  for (const skin::ButtonLayout& button : skin::MainButtons) {
    bindControl(button.id,
                [](const ui::ControlTemplate& control, QWidget* parent) { return new SkinButton(control, parent); });
  }
}

int MainWindow::run() { return runModal(mainWindowTemplate()); }

void MainWindow::onInitDialog() {
  setWindowIcon(ui::loadIcon(skin::IconId));
  MainWindowHandle = this;
  applySkin(skin::MainFaceId);
  createCompanions();
  setTimer(DpiTimer, DpiDelayMs);
  setWindowText(Title);
  configureButtons();
}

// Both are owned by this window and go with it.
void MainWindow::createCompanions() {
  (new OptionsDialog(this))->create();
  (new DownloadListWindow(this))->create();
  dockedListSize_ = ListWindowHandle ? ListWindowHandle->windowRect().size() : QSize();
  if (DpiScale.scaled) {
    dockedListSize_ = QSize(static_cast<int>(dockedListSize_.width() * DpiScale.scaleX),
                            static_cast<int>(dockedListSize_.height() * DpiScale.scaleY));
  }
}

void MainWindow::configureButtons() {
  for (const skin::ButtonLayout& layout : skin::MainButtons) {
    auto* button = control<SkinButton>(layout.id);
    button->setBitmaps(layout.normalBitmap, layout.highlightBitmap, layout.highlightBitmap, 0, 0, 0,
                       static_cast<int16_t>(DrawMode::Fade), 0, 0);
    button->setFade(layout.normalBitmap, layout.highlightBitmap, FadeStep);
  }
}

void MainWindow::onCommand(int id, int code) {
  if (code != ui::Notify::Clicked) return;
  switch (id) {
    case SitesButton:
    case HelpButton:
    case HomeButton:
      openPage(pagePathFor(id));
      return;
    case MinimiseButton:
      showWindow(ui::ShowCommand::Minimize);
      return;
    default:
      SkinDialog::onCommand(id, code);
  }
}

void MainWindow::onCancel() {
  ui::postQuitMessage(0);
  endDialog(ui::IdCancel);
}

void MainWindow::onTimer(int id) {
  if (id != DpiTimer) return;
  stopTimer(DpiTimer);
  relayoutForDpi();
}

// Dense screens once shrink the buttons back onto the face; the top follows the horizontal factor.
void MainWindow::relayoutForDpi() {
  if (!DpiScale.scaled) return;
  for (const skin::ButtonLayout& layout : skin::MainButtons) {
    QRect scaled = scaledForDpi(controlRect(layout.id), DpiScale);
    if (isSmallButton(layout.id)) scaled.setSize(scaled.size() + QSize(SmallButtonGrowth, SmallButtonGrowth));
    moveControl(layout.id, scaled, true);
  }
}

void MainWindow::onMove() { dockListWindow(); }

// The list window is shown and hidden independently; docking only positions it.
void MainWindow::dockListWindow() {
  if (!ListWindowHandle) return;
  const QRect outer = windowRect();
  ListWindowHandle->moveWindow(QRect(outer.topLeft() + QPoint(0, ListDockOffset), dockedListSize_));
}

}  // namespace quillix
