#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/skin/cell_info.h"
#include "ui/skin/list_logic.h"

class QHeaderView;

namespace quillix {

namespace ui {
class ImageList;
}

class SkinEdit;

enum class ColumnAlignment { Left, Center, Right };

// The parts of a cell RedrawCells can repaint.
enum class CellArea { Whole = 0, Check = 1, Image = 2, Text = 3 };

// Notifications the list sends to its window (the window's onNotify), beside its messages.
namespace ListNotify {
inline constexpr int Click = -2;
inline constexpr int DoubleClick = -3;
inline constexpr int Return = -4;
inline constexpr int BeginLabelEdit = -105;
inline constexpr int EndLabelEdit = -106;
}  // namespace ListNotify

// The record of Click and DoubleClick: the row and column under the mouse (-1 for none).
struct ListActivation {
  int row = -1;
  int column = -1;
};

// The record of BeginLabelEdit and EndLabelEdit. On BeginLabelEdit the window may change `text`
// (up to bufferSize - 1 bytes are used) and answer 1 to refuse the edit. EndLabelEdit has no
// text when the edit was cancelled.
struct LabelEdit {
  int row = 0;
  int column = 0;
  bool hasText = true;
  std::string text;
  size_t bufferSize = 0;
};

// Extended styles.
namespace ListExStyle {
inline constexpr uint32_t SubItemImages = 0x2;
inline constexpr uint32_t FullRowSelect = 0x20;
}  // namespace ListExStyle

// A report-style list that stores no rows: for every cell it shows, searches or explains it asks
// its parent window for a CellInfo record (message CellInfoRequest) and draws the cell itself. It
// keeps one selected row, a focused row and a focused column, searches as the user types, shows
// per-cell tool tips and edits cells in place through a SkinEdit.
class SkinListCtrl : public QAbstractScrollArea {
 public:
  explicit SkinListCtrl(QWidget* parent = nullptr);
  ~SkinListCtrl() override;

  int insertColumn(int index, const std::string& heading, ColumnAlignment alignment, int width);
  int columnCount() const;
  int columnWidth(int column) const;
  void setExtendedStyle(uint32_t exStyle);
  void setImageList(ui::ImageList* images) { imageList_ = images; }

  // These may be called from any thread: setters are handed to the UI thread, and the readers
  // see the values the UI thread last published.
  void setItemCount(int count);
  int itemCount() const { return publishedCount_.load(std::memory_order_relaxed); }
  int countPerPage() const { return publishedPerPage_.load(std::memory_order_relaxed); }
  int topIndex() const { return publishedTop_.load(std::memory_order_relaxed); }
  void redrawItems(int first, int last);
  // Scrolls vertically until `row` is fully visible.
  void showRow(int row);

  // Asks the parent for the record of a cell; the record is reused by the next request.
  const CellInfo& getCellInfo(int row, int column);
  // Repaints one area of column `column` for the rows first..last that are on screen.
  // The whole area is always painted, so `erase` changes nothing here.
  void redrawCells(int firstRow, int lastRow, int column, CellArea area, bool erase);
  // The cell rectangle in viewport coordinates; empty outside the list.
  QRect cellRect(int row, int column) const;
  int rowHeight() const;

  void setFocusColumn(int column);
  int focusColumn() const { return focusColumn_; }
  int focusedRow() const { return focusedRow_; }
  // The first selected row, or -1.
  int selectedRow() const { return selectedRow_; }
  void selectRow(int row);

  // -1 searches the focused column, -2 switches type-ahead search off.
  void setFindColumn(int column) { findColumn_ = column; }
  void setEditOnEnter(bool on) { editOnEnter_ = on; }
  void setEditOnF2(bool on) { editOnF2_ = on; }
  void setEditOnDoubleClick(bool on) { editOnDoubleClick_ = on; }
  void setCommitOnFocusLoss(bool on) { commitOnFocusLoss_ = on; }
  void setCellFocus(bool on);
  void setEmptyText(const std::string& text);
  void setToolTipsEnabled(bool on) { toolTips_ = on; }
  // The longest tip shown, in bytes of its text: 80 unless a window needs whole sentences.
  void setToolTipLength(size_t length) { tipLength_ = length; }

  // The row type-ahead search finds for `prefix` from `start`; nothing when search is off.
  std::optional<int> findItem(int start, std::string_view prefix);

  // Opens an editor over a cell the parent marks editable; false when it does not open.
  bool beginEdit(int row, int column);
  // Called by the editor when it ends.
  void endEdit(int row, int column, const std::string& text, bool cancelled, int endKey);
  int lastEditKey() const { return lastEditKey_; }
  SkinEdit* editor() const { return editor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class SkinEdit;
  class ColumnModel;

  struct CellHit {
    int row = -1;
    int column = -1;
    bool onCheck = false;
    bool onImage = false;
    bool onText = false;
  };

  void forgetEditor(const SkinEdit* editor);
  void endRunningEdit();
  CellLayout layoutOf(const QRect& cell, const CellInfo& info) const;
  CellHit hitCell(QPoint point);
  int visibleRowCount() const;
  void updateScrollBars();
  void publishView();
  // Scrolls vertically until `row` is fully visible, or at least partly visible when that is enough.
  void ensureRowVisible(int row, bool partlyIsEnough);
  void moveFocusRow(int row);
  void updateCell(int row, int column);
  void updateRow(int row);
  void typeAhead(const QString& text);
  intptr_t notifyParent(int code, void* record);

  QHeaderView* header_;
  ColumnModel* columns_;
  ui::ImageList* imageList_ = nullptr;
  uint32_t exStyle_ = 0;
  int itemCount_ = 0;
  size_t tipLength_ = 80;
  int selectedRow_ = -1;
  int focusedRow_ = -1;
  int findColumn_ = -1;
  SkinEdit* editor_ = nullptr;
  bool editOnEnter_ = true;
  bool editOnF2_ = true;
  bool editOnDoubleClick_ = true;
  bool commitOnFocusLoss_ = true;
  int lastEditKey_ = 0;
  bool cellFocus_ = true;
  int focusColumn_ = 0;
  std::string emptyText_;
  bool toolTips_ = true;
  CellInfo cellInfo_;
  std::string typedPrefix_;
  QElapsedTimer lastTyped_;
  std::atomic<int> publishedCount_{0};
  std::atomic<int> publishedPerPage_{0};
  std::atomic<int> publishedTop_{0};
};

}  // namespace quillix
