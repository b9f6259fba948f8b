#include "ui/windows/download_list_window.h"

#include <QCoreApplication>
#include <algorithm>

#include "engine/app_startup.h"
#include "engine/job_dispatcher.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "platform/sys/program_launch.h"
#include "ui/skin/dpi_scale.h"
#include "ui/windows/download_cells.h"
#include "ui/windows/download_folders.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

using ui::ControlKind;
using ui::UnitRect;
namespace Style = ui::WindowStyle;

constexpr int TemplateId = 136;
constexpr size_t ReasonTipLength = 512;
// The button sits this far below the scaled list.
constexpr int ButtonGapAfterDpi = 2;

// The one list of downloads; the dispatcher's refresh addresses it. Used on the UI thread only.
QPointer<SkinListCtrl>& downloadList() {
  static QPointer<SkinListCtrl> list;
  return list;
}

ui::DialogTemplate listWindowTemplate() {
  ui::DialogTemplate dialog;
  dialog.id = TemplateId;
  dialog.width = 329;
  dialog.height = 153;
  dialog.style = Style::Popup | Style::Border;
  // The window has no title bar, but the window manager's list of windows and the task bar name
  // it by its title.
  dialog.caption = "Quillix Dodar downloads";
  const uint32_t listStyle = Style::Visible | Style::TabStop | ui::ListStyle::Report | ui::ListStyle::SingleSelection |
                             ui::ListStyle::ShowSelectionAlways | ui::ListStyle::OwnerData |
                             ui::ListStyle::NoSortHeader;
  dialog.controls.emplace_back(DownloadListWindow::ListId, ControlKind::ListView, UnitRect{0, 0, 329, 140}, "",
                               listStyle);
  dialog.controls.emplace_back(ui::IdOk, ControlKind::Button, UnitRect{0, 141, 329, 12},
                               "Click here for downloaded videos ...",
                               Style::Visible | Style::TabStop | ui::ButtonStyle::Flat);
  return dialog;
}

int scaled(int pixels, double factor) { return static_cast<int>(pixels * factor); }

// A row whose status text or bar can still change by itself. Finished, failed and free rows keep
// their cells until the user or the dispatcher starts them again.
bool isChanging(JobState state) { return state != JobState::Free && !hasEnded(state); }

bool anyListedRowChanging() {
  const int rows = std::min<int>(RowCount, JobCapacity);
  for (int row = 0; row < rows; ++row) {
    if (isChanging(JobTable[static_cast<size_t>(row)].currentState())) return true;
  }
  return false;
}

// Hands `work` to the UI thread; without an application object there is no window to act on.
void onUiThreadIfRunning(std::function<void()> work) {
  if (QCoreApplication* app = QCoreApplication::instance()) ui::runOnUiThread(app, std::move(work));
}

}  // namespace

DownloadListWindow::DownloadListWindow(QWidget* owner) : ui::Window(owner) {
  bindControl(ListId, [](const ui::ControlTemplate&, QWidget* parent) {
    auto* list = new SkinListCtrl(parent);
    downloadList() = list;
    return list;
  });
}

void DownloadListWindow::create() { ui::Window::create(listWindowTemplate()); }

void DownloadListWindow::onInitDialog() {
  ListWindowHandle = this;
  SkinListCtrl* rows = list();
  rows->setExtendedStyle(ListExStyle::FullRowSelect | ListExStyle::SubItemImages);
  rows->insertColumn(0, "Video Name", ColumnAlignment::Left, 150);
  rows->insertColumn(1, "Status", ColumnAlignment::Center, 290);
  rows->setEditOnEnter(false);
  rows->setEditOnF2(false);
  rows->setEditOnDoubleClick(false);
  // A failed or retrying row says why in its tip, a sentence that may name a folder.
  rows->setToolTipsEnabled(true);
  rows->setToolTipLength(ReasonTipLength);
  setTimer(StatusTimer, StatusRepaintMs);
  setTimer(DpiTimer, DpiRelayoutDelayMs);
}

intptr_t DownloadListWindow::onMessage(uint32_t message, intptr_t, intptr_t lParam) {
  if (message != ListMessage::CellInfoRequest) return 0;
  auto& info = *reinterpret_cast<CellInfo*>(lParam);
  if (info.item >= 0 && info.item < JobCapacity) describeDownloadCell(JobTable[static_cast<size_t>(info.item)], info);
  return 0;
}

intptr_t DownloadListWindow::onNotify(int id, int code, void*) {
  if (id == ListId && code == ListNotify::DoubleClick) restartOrExplore();
  return 0;
}

void DownloadListWindow::restartOrExplore() {
  const int row = list()->selectedRow();
  if (row < 0 || row >= JobCapacity) return;
  DownloadJob& job = JobTable[static_cast<size_t>(row)];
  const RowActivation activation = activateDownloadRow(job);
  if (activation == RowActivation::OpenOutputFolder) sys::exploreFolder(folderOfJob(job));
  if (activation == RowActivation::Restarted) repaintWhileRowsChange();
}

void DownloadListWindow::repaintWhileRowsChange() {
  if (!timerRunning(StatusTimer)) setTimer(StatusTimer, StatusRepaintMs);
}

void DownloadListWindow::onOk() { sys::exploreFolder(downloadsFolder()); }

void DownloadListWindow::onTimer(int id) {
  if (id == StatusTimer) {
    // This repaint shows the last change of a row that has just settled; with every row settled
    // there is nothing left to repaint until the dispatcher or the user starts one again.
    list()->redrawCells(0, RowCount, 1, CellArea::Text, false);
    if (!anyListedRowChanging()) stopTimer(StatusTimer);
  } else if (id == DpiTimer) {
    stopTimer(DpiTimer);
    relayoutForDpi();
  }
}

void DownloadListWindow::relayoutForDpi() {
  if (!DpiScale.scaled) return;
  const QRect rows = controlRect(ListId);
  const QRect button = controlRect(ui::IdOk);
  moveControl(ListId, QRect(0, 0, scaled(rows.width(), DpiScale.scaleX), scaled(rows.height(), DpiScale.scaleY)), true);
  moveControl(ui::IdOk,
              QRect(0, scaled(rows.height(), DpiScale.scaleY) + ButtonGapAfterDpi,
                    scaled(button.width(), DpiScale.scaleX), scaled(button.height(), DpiScale.scaleY)),
              true);
}

void refreshDownloadListWindow() {
  onUiThreadIfRunning([] {
    SkinListCtrl* rows = downloadList();
    if (rows == nullptr) return;
    const int shown = rows->itemCount();
    const int count = static_cast<int>(static_cast<uint32_t>(StartedJobCount));
    rows->setItemCount(count);
    // The download just accepted is the one the person looks for; a refresh without a new row
    // leaves the list where the person scrolled it.
    if (count > shown) rows->showRow(count - 1);
    rows->redrawItems(rows->topIndex(), rows->topIndex() + rows->countPerPage());
    if (auto* window = dynamic_cast<DownloadListWindow*>(ListWindowHandle.data())) window->repaintWhileRowsChange();
  });
}

void showDownloadListWindow() {
  onUiThreadIfRunning([] {
    if (ListWindowHandle != nullptr) ListWindowHandle->showWindow(ui::ShowCommand::Show);
  });
}

}  // namespace quillix
