#pragma once

#include <QPointer>

#include "platform/ui/window.h"
#include "ui/skin/skin_list_ctrl.h"

namespace quillix {

// The list of started downloads under the main window: one row per job slot with the video's
// name and a live status with a coloured bar. It keeps no job data: every cell is read from the
// job table when the list draws it, and while any row is under way the status column is
// repainted five times a second. A
// double click restarts a failed download or opens the folder that holds the job's file; the user
// cannot close it.
class DownloadListWindow : public ui::Window {
 public:
  static constexpr int ListId = 1008;
  static constexpr int StatusTimer = 0;
  static constexpr int DpiTimer = 1;
  static constexpr int StatusRepaintMs = 200;
  static constexpr int DpiRelayoutDelayMs = 100;

  explicit DownloadListWindow(QWidget* owner = nullptr);

  // Builds the window, hidden, from its dialog template (136) and sets ListWindowHandle.
  void create();
  SkinListCtrl* list() const { return control<SkinListCtrl>(ListId); }
  // Starts the periodic repaint of the status column, which stops by itself once every listed
  // row has settled (done, failed or free).
  void repaintWhileRowsChange();

  intptr_t onMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override;

 protected:
  void onInitDialog() override;
  intptr_t onNotify(int id, int code, void* record) override;
  void onTimer(int id) override;
  void onOk() override;
  // Escape and closing are ignored: the window stays for the whole run.
  void onCancel() override {}

 private:
  void restartOrExplore();
  void relayoutForDpi();
};

// The dispatcher's requests, callable from any thread. They are carried out on the UI thread and
// do nothing once the list window is gone. The refresh sets the list's row count to
// StartedJobCount, redraws the visible rows and repaints the status column while rows change.
void refreshDownloadListWindow();
void showDownloadListWindow();

}  // namespace quillix
