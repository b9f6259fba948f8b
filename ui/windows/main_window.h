#pragma once

#include <QSize>
#include <functional>
#include <string>

#include "ui/skin/skin_dialog.h"

namespace quillix {

// The program's one always-visible window: a face-shaped dialog the user drags by any point, with
// five fading buttons (the sites page, the help page, the home page, minimise, quit). It owns the
// download options dialog and the download list window, both hidden at first, and keeps the list
// window docked 65 pixels below its own top-left corner whenever it moves. Closing it ends the
// program.
class MainWindow : public SkinDialog {
 public:
  static constexpr int TemplateId = 102;
  static constexpr int SitesButton = 1009;
  static constexpr int HelpButton = 1010;
  static constexpr int HomeButton = 1011;
  static constexpr int MinimiseButton = 1012;
  static constexpr int DpiTimer = 1;
  static constexpr int DpiDelayMs = 10;
  static constexpr int FadeStep = 30;
  static constexpr int ListDockOffset = 65;
  // The small symbol buttons end up this much wider and higher after the DPI re-layout.
  static constexpr int SmallButtonGrowth = 2;

  MainWindow();

  // Runs the window modally until it is closed; the close posts the quit message.
  int run();

  // Opens the page behind a page button, given by its path, in the background; tests replace it.
  std::function<void(const std::string& pagePath)> openPage;

  QSize dockedListSize() const { return dockedListSize_; }

 protected:
  void onInitDialog() override;
  void onCommand(int id, int code) override;
  // Enter does nothing here.
  void onOk() override {}
  void onCancel() override;
  void onTimer(int id) override;
  void onMove() override;

 private:
  void createCompanions();
  void configureButtons();
  void relayoutForDpi();
  void dockListWindow();

  QSize dockedListSize_;
};

ui::DialogTemplate mainWindowTemplate();

// The page a page button opens: the absolute path of a page shipped beside the program.
std::string pagePathFor(int buttonId);

}  // namespace quillix
