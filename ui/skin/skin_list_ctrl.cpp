#include "ui/skin/skin_list_ctrl.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>
#include <QToolTip>
#include <algorithm>

#include "platform/ui/image_list.h"
#include "platform/ui/messages.h"
#include "platform/ui/painter.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/window.h"
#include "ui/skin/list_cell_painter.h"
#include "ui/skin/skin_edit.h"

namespace quillix {
namespace {

constexpr size_t MinimumEditBuffer = 2048;
constexpr int EmptyTextOffset = 10;
// Characters of a tip's line: about 450 pixels of the tip's font.
constexpr size_t TipLineLength = 72;

bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

// The headings of the columns; the list has no rows of its own.
class SkinListCtrl::ColumnModel : public QAbstractTableModel {
 public:
  struct Column {
    QString heading;
    ColumnAlignment alignment = ColumnAlignment::Left;
  };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex&) const override { return 0; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].heading;
    if (role == Qt::TextAlignmentRole) return static_cast<int>(alignmentOf(section) | Qt::AlignVCenter);
    return {};
  }

  int insert(int index, Column column) {
    index = std::clamp(index, 0, static_cast<int>(columns_.size()));
    beginInsertColumns(QModelIndex(), index, index);
    columns_.insert(columns_.begin() + index, std::move(column));
    endInsertColumns();
    return index;
  }
  int count() const { return static_cast<int>(columns_.size()); }
  Qt::Alignment alignmentOf(int column) const {
    switch (columns_[static_cast<size_t>(column)].alignment) {
      case ColumnAlignment::Center:
        return Qt::AlignHCenter;
      case ColumnAlignment::Right:
        return Qt::AlignRight;
      case ColumnAlignment::Left:
        break;
    }
    return Qt::AlignLeft;
  }
  uint32_t textFormatOf(int column) const {
    switch (columns_[static_cast<size_t>(column)].alignment) {
      case ColumnAlignment::Center:
        return ui::TextFormat::Center;
      case ColumnAlignment::Right:
        return ui::TextFormat::Right;
      case ColumnAlignment::Left:
        break;
    }
    return ui::TextFormat::Left;
  }

 private:
  std::vector<Column> columns_;
};

SkinListCtrl::SkinListCtrl(QWidget* parent)
    : QAbstractScrollArea(parent), header_(new QHeaderView(Qt::Horizontal, this)), columns_(new ColumnModel(this)) {
  header_->setModel(columns_);
  header_->setSectionsClickable(false);
  header_->setSectionsMovable(false);
  header_->setStretchLastSection(false);
  header_->viewport()->installEventFilter(this);
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    updateScrollBars();
    viewport()->update();
  });
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  updateScrollBars();
}

SkinListCtrl::~SkinListCtrl() {
  if (editor_ != nullptr) editor_->abandon();
}

int SkinListCtrl::insertColumn(int index, const std::string& heading, ColumnAlignment alignment, int width) {
  const int inserted = columns_->insert(index, {ui::toQString(heading), alignment});
  header_->resizeSection(inserted, width);
  updateScrollBars();
  viewport()->update();
  return inserted;
}

int SkinListCtrl::columnCount() const { return columns_->count(); }

int SkinListCtrl::columnWidth(int column) const {
  return column < 0 || column >= columnCount() ? 0 : header_->sectionSize(column);
}

void SkinListCtrl::setExtendedStyle(uint32_t exStyle) {
  exStyle_ = exStyle;
  viewport()->update();
}

void SkinListCtrl::setItemCount(int count) {
  ui::runOnUiThread(this, [this, count] {
    itemCount_ = std::max(count, 0);
    if (selectedRow_ >= itemCount_) selectedRow_ = -1;
    if (focusedRow_ >= itemCount_) focusedRow_ = itemCount_ - 1;
    updateScrollBars();
    viewport()->update();
  });
}

void SkinListCtrl::redrawItems(int first, int last) {
  ui::runOnUiThread(this, [this, first, last] {
    const auto rows = visibleRowRange(first, last, topIndex(), visibleRowCount(), itemCount_);
    if (!rows) return;
    const QRect firstRow(0, (rows->first - topIndex()) * rowHeight(), viewport()->width(), rowHeight());
    const QRect lastRow(0, (rows->second - topIndex()) * rowHeight(), viewport()->width(), rowHeight());
    viewport()->update(firstRow.united(lastRow));
  });
}

const CellInfo& SkinListCtrl::getCellInfo(int row, int column) {
  cellInfo_.reset();
  cellInfo_.item = row;
  cellInfo_.subItem = column;
  cellInfo_.selected = row == selectedRow_;
  // Hovering never tracks a hot row in this list (mouse movement is consumed).
  cellInfo_.hot = false;
  cellInfo_.imageList = imageList_;
  if (column >= 0 && column < columnCount()) cellInfo_.textFormat |= columns_->textFormatOf(column);
  ui::sendMessage(parentWidget(), ListMessage::CellInfoRequest, ui::handleOf(this),
                  reinterpret_cast<intptr_t>(&cellInfo_));
  return cellInfo_;
}

int SkinListCtrl::rowHeight() const {
  const int textHeight = fontMetrics().height() + 3;
  return imageList_ == nullptr ? textHeight : std::max(textHeight, imageList_->imageSize().height() + 1);
}

QRect SkinListCtrl::cellRect(int row, int column) const {
  if (row < 0 || row >= itemCount_ || column < 0 || column >= columnCount()) return {};
  const int top = (row - topIndex()) * rowHeight();
  const int left = header_->sectionViewportPosition(column);
  Rect bounds{left, top, left + header_->sectionSize(column), top + rowHeight()};
  if (column == 0) {
    // Column 0 is asked for with the bounds of the whole row.
    bounds.left = -horizontalScrollBar()->value();
    bounds.right = bounds.left + header_->length();
    const int column1Left = columnCount() >= 2 ? header_->sectionViewportPosition(1) : bounds.right;
    bounds = cellBounds(0, columnCount(), bounds, column1Left);
  }
  return toQRect(bounds);
}

CellLayout SkinListCtrl::layoutOf(const QRect& cell, const CellInfo& info) const {
  std::optional<ImageSize> image;
  if (info.imageIndex >= 0 && info.imageList != nullptr) {
    image = ImageSize{info.imageList->imageSize().width(), info.imageList->imageSize().height()};
  }
  return layoutCell(toRect(cell), info, image);
}

void SkinListCtrl::redrawCells(int firstRow, int lastRow, int column, CellArea area, bool) {
  if (itemCount_ == 0 || column < 0 || column >= columnCount()) return;
  const auto rows = visibleRowRange(firstRow, lastRow, topIndex(), visibleRowCount(), itemCount_);
  if (!rows) return;
  const auto areaOf = [&](int row) {
    const QRect cell = cellRect(row, column);
    const CellLayout layout = layoutOf(cell, getCellInfo(row, column));
    switch (area) {
      case CellArea::Check:
        return toQRect(layout.checkLayout);
      case CellArea::Image:
        return toQRect(layout.imageLayout);
      case CellArea::Text:
        return toQRect(layout.text);
      case CellArea::Whole:
        break;
    }
    return cell;
  };
  viewport()->update(areaOf(rows->first).united(areaOf(rows->second)));
}

int SkinListCtrl::visibleRowCount() const { return viewport()->height() / rowHeight(); }

void SkinListCtrl::updateScrollBars() {
  const int headerHeight = header_->sizeHint().height();
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);

  const int perPage = visibleRowCount();
  verticalScrollBar()->setRange(0, std::max(0, itemCount_ - perPage));
  verticalScrollBar()->setPageStep(std::max(1, perPage));
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setRange(0, std::max(0, header_->length() - viewport()->width()));
  horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
  horizontalScrollBar()->setSingleStep(std::max(1, rowHeight()));
  header_->setOffset(horizontalScrollBar()->value());
  publishView();
}

void SkinListCtrl::publishView() {
  publishedCount_.store(itemCount_, std::memory_order_relaxed);
  publishedPerPage_.store(visibleRowCount(), std::memory_order_relaxed);
  publishedTop_.store(verticalScrollBar()->value(), std::memory_order_relaxed);
}

void SkinListCtrl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void SkinListCtrl::scrollContentsBy(int, int) {
  endRunningEdit();
  header_->setOffset(horizontalScrollBar()->value());
  publishView();
  viewport()->update();
}

void SkinListCtrl::paintEvent(QPaintEvent* event) {
  ui::Painter painter(viewport(), font());
  const SystemColours system = currentSystemColours();
  painter.fill(event->rect(), system.window);
  if (itemCount_ == 0) {
    if (!emptyText_.empty()) {
      painter.setTextColour(system.windowText);
      painter.setTransparentBackground(true);
      const QRect area(0, EmptyTextOffset, viewport()->width(), viewport()->height() - EmptyTextOffset);
      painter.drawText(
          emptyText_, area,
          ui::TextFormat::Center | ui::TextFormat::WordBreak | ui::TextFormat::NoClip | ui::TextFormat::NoPrefix);
    }
    return;
  }
  const bool fullRowSelect = (exStyle_ & ListExStyle::FullRowSelect) != 0;
  const int lastRow = std::min(itemCount_ - 1, topIndex() + visibleRowCount());
  for (int row = topIndex(); row <= lastRow; ++row) {
    for (int column = 0; column < columnCount(); ++column) {
      const QRect cell = cellRect(row, column);
      if (!cell.intersects(event->rect())) continue;
      // A copy, so that requests made while drawing cannot change it.
      const CellInfo info = getCellInfo(row, column);
      const CellState state{row == selectedRow_, false, cellFocus_ && column == focusColumn_, hasFocus(), cellFocus_};
      const bool drawFocus = cellFocus_ && column == focusColumn_ && hasFocus() && row == focusedRow_;
      paintCell(painter, info, layoutOf(cell, info), state, system, fullRowSelect, drawFocus);
    }
  }
}

void SkinListCtrl::setFocusColumn(int column) {
  const std::optional<int> next =
      negotiateFocusColumn(focusColumn_, column, columnCount(), cellFocus_, [this](FocusColumnChange& change) {
        ui::sendMessage(parentWidget(), ListMessage::FocusColumnChanging, ui::handleOf(this),
                        reinterpret_cast<intptr_t>(&change));
      });
  if (!next) return;
  int offset = -horizontalScrollBar()->value();
  for (int visual = 0; visual < header_->visualIndex(*next); ++visual) {
    offset += header_->sectionSize(header_->logicalIndex(visual));
  }
  const int delta = columnScrollDelta(offset, columnWidth(*next), viewport()->width());
  if (delta != 0) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + delta);
    viewport()->repaint();
  }
  const int previous = focusColumn_;
  focusColumn_ = *next;
  if (selectedRow_ >= 0) {
    updateCell(selectedRow_, previous);
    updateCell(selectedRow_, focusColumn_);
  }
}

void SkinListCtrl::selectRow(int row) {
  const int previousSelected = selectedRow_;
  const int previousFocused = focusedRow_;
  if (row >= 0 && row < itemCount_) {
    selectedRow_ = row;
    focusedRow_ = row;
  } else {
    selectedRow_ = -1;
  }
  updateRow(previousSelected);
  updateRow(previousFocused);
  updateRow(selectedRow_);
}

void SkinListCtrl::setCellFocus(bool on) {
  cellFocus_ = on;
  viewport()->update();
}

void SkinListCtrl::setEmptyText(const std::string& text) {
  emptyText_ = text;
  if (itemCount_ == 0) viewport()->update();
}

std::optional<int> SkinListCtrl::findItem(int start, std::string_view prefix) {
  if (findColumn_ == -2) return std::nullopt;
  const int column = findColumn_ == -1 ? focusColumn_ : findColumn_;
  return findRowByPrefix(start, itemCount_, prefix, [this, column](int row) { return getCellInfo(row, column).text; });
}

void SkinListCtrl::typeAhead(const QString& text) {
  const bool continuing = lastTyped_.isValid() && lastTyped_.elapsed() < QApplication::keyboardInputInterval();
  typedPrefix_ = (continuing ? typedPrefix_ : std::string()) + text.toStdString();
  lastTyped_.start();
  const std::optional<int> found = findItem(continuing ? focusedRow_ : focusedRow_ + 1, typedPrefix_);
  if (found && *found >= 0) moveFocusRow(*found);
}

void SkinListCtrl::showRow(int row) {
  ui::runOnUiThread(this, [this, row] {
    ensureRowVisible(row, false);
    publishView();
  });
}

void SkinListCtrl::ensureRowVisible(int row, bool partlyIsEnough) {
  const int lastVisible = topIndex() + visibleRowCount() - (partlyIsEnough ? 0 : 1);
  if (row < topIndex()) {
    verticalScrollBar()->setValue(row);
  } else if (row > lastVisible) {
    verticalScrollBar()->setValue(row - std::max(1, visibleRowCount()) + 1);
  }
}

void SkinListCtrl::moveFocusRow(int row) {
  if (itemCount_ == 0) return;
  const int target = std::clamp(row, 0, itemCount_ - 1);
  selectRow(target);
  ensureRowVisible(target, false);
}

void SkinListCtrl::updateCell(int row, int column) { viewport()->update(cellRect(row, column)); }

void SkinListCtrl::updateRow(int row) {
  if (row < 0 || row >= itemCount_) return;
  viewport()->update(0, (row - topIndex()) * rowHeight(), viewport()->width(), rowHeight());
}

intptr_t SkinListCtrl::notifyParent(int code, void* record) {
  auto* window = dynamic_cast<ui::Window*>(parentWidget());
  return window == nullptr ? 0 : window->notify(window->controlId(this), code, record);
}

void SkinListCtrl::keyPressEvent(QKeyEvent* event) {
  const int previousColumn = focusColumn_;
  const int key = event->key();
  const bool editKey = (isEnterKey(key) && editOnEnter_) || (key == Qt::Key_F2 && editOnF2_);
  if (cellFocus_ && editKey) {
    beginEdit(focusedRow_, focusColumn_);
  } else if (cellFocus_ && key == Qt::Key_Left) {
    setFocusColumn(focusColumn_ - 1);
  } else if (cellFocus_ && key == Qt::Key_Right) {
    setFocusColumn(focusColumn_ + 1);
  } else if (key == Qt::Key_Up) {
    moveFocusRow(focusedRow_ - 1);
  } else if (key == Qt::Key_Down) {
    moveFocusRow(focusedRow_ + 1);
  } else if (key == Qt::Key_PageUp) {
    moveFocusRow(focusedRow_ - std::max(1, visibleRowCount()));
  } else if (key == Qt::Key_PageDown) {
    moveFocusRow(focusedRow_ + std::max(1, visibleRowCount()));
  } else if (key == Qt::Key_Home) {
    moveFocusRow(0);
  } else if (key == Qt::Key_End) {
    moveFocusRow(itemCount_ - 1);
  } else if (isEnterKey(key)) {
    notifyParent(ListNotify::Return, nullptr);
  } else if (!event->text().isEmpty() && event->text().at(0).isPrint() &&
             (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
    typeAhead(event->text());
  } else {
    event->ignore();
    return;
  }
  if (focusColumn_ != previousColumn && focusedRow_ >= 0) {
    updateCell(focusedRow_, previousColumn);
    updateCell(focusedRow_, focusColumn_);
  }
}

SkinListCtrl::CellHit SkinListCtrl::hitCell(QPoint point) {
  CellHit hit;
  if (point.y() < 0 || rowHeight() <= 0) return hit;
  const int row = topIndex() + point.y() / rowHeight();
  if (row >= itemCount_) return hit;
  hit.row = row;
  for (int column = 0; column < columnCount(); ++column) {
    const QRect cell = cellRect(row, column);
    if (!cell.contains(point)) continue;
    const CellLayout layout = layoutOf(cell, getCellInfo(row, column));
    hit.column = column;
    hit.onCheck = layout.checkLayout.contains(point.x(), point.y());
    hit.onImage = layout.imageLayout.contains(point.x(), point.y());
    hit.onText = !hit.onCheck && !hit.onImage && layout.text.contains(point.x(), point.y());
    break;
  }
  return hit;
}

void SkinListCtrl::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  const CellHit hit = hitCell(event->position().toPoint());
  selectRow(hit.row);
  if (event->button() != Qt::LeftButton) return;
  if (hit.row >= 0 && hit.column >= 0) {
    setFocusColumn(hit.column);
    CellClick click{hit.row, hit.column, hit.onImage, hit.onCheck};
    ui::sendMessage(parentWidget(), ListMessage::CellClicked, ui::handleOf(this), reinterpret_cast<intptr_t>(&click));
  }
  ListActivation activation{hit.row, hit.column};
  notifyParent(ListNotify::Click, &activation);
}

void SkinListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const CellHit hit = hitCell(event->position().toPoint());
  if (editOnDoubleClick_ && hit.row >= 0 && hit.column >= 0 && hit.onText) beginEdit(hit.row, hit.column);
  ListActivation activation{hit.row, hit.column};
  notifyParent(ListNotify::DoubleClick, &activation);
}

void SkinListCtrl::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void SkinListCtrl::wheelEvent(QWheelEvent* event) {
  endRunningEdit();
  QAbstractScrollArea::wheelEvent(event);
}

void SkinListCtrl::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void SkinListCtrl::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

namespace {

// A tip as rich text in short lines, so that a long reason is a paragraph rather than one line
// across the screen; every line is escaped, so that text from a server or a file shows as written.
QString tipHtml(const std::string& tip) {
  QStringList lines;
  for (const std::string& line : wrapTipLines(tip, TipLineLength)) lines << ui::toQString(line).toHtmlEscaped();
  return QStringLiteral("<p style='white-space:pre'>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

}  // namespace

bool SkinListCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const CellHit hit = toolTips_ && editor_ == nullptr ? hitCell(help->pos()) : CellHit{};
  std::string tip;
  if (hit.row >= 0 && hit.column >= 0) tip = getCellInfo(hit.row, hit.column).tipText.substr(0, tipLength_);
  if (tip.empty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(help->globalPos(), tipHtml(tip), viewport(), cellRect(hit.row, hit.column));
  }
  return true;
}

bool SkinListCtrl::event(QEvent* event) {
  // Enter belongs to the list, never to the window's default button.
  if (event->type() == QEvent::ShortcutOverride && isEnterKey(static_cast<QKeyEvent*>(event)->key())) {
    event->accept();
    return true;
  }
  return QAbstractScrollArea::event(event);
}

bool SkinListCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      const QPoint screen = mouse->globalPosition().toPoint();
      HeaderRightClickInfo info{header_->logicalIndexAt(mouse->position().toPoint()), screen.x(), screen.y()};
      ui::sendMessage(parentWidget(), ListMessage::HeaderRightClick, ui::handleOf(this),
                      reinterpret_cast<intptr_t>(&info));
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

bool SkinListCtrl::beginEdit(int row, int column) {
  if (row < 0 || row >= itemCount_) return false;
  ensureRowVisible(row, true);
  if (column < 0 || column >= columnCount() || columnWidth(column) <= 4) return false;
  const CellInfo info = getCellInfo(row, column);
  if (!info.editable) return false;
  LabelEdit request{row, column, true, info.text, std::max(4 * info.text.size(), MinimumEditBuffer)};
  if (notifyParent(ListNotify::BeginLabelEdit, &request) == 1) return false;
  if (request.text.size() >= request.bufferSize) request.text.resize(request.bufferSize - 1);

  Rect area = layoutOf(cellRect(row, column), info).text;
  area.right = std::min(area.right, viewport()->width());
  area.top -= 1;
  area.bottom += 2;
  endRunningEdit();
  editor_ =
      new SkinEdit(this, row, column, request.text, commitOnFocusLoss_, columns_->alignmentOf(column), toQRect(area));
  return true;
}

void SkinListCtrl::endEdit(int row, int column, const std::string& text, bool cancelled, int endKey) {
  editor_ = nullptr;
  lastEditKey_ = endKey;
  setFocus(Qt::OtherFocusReason);
  LabelEdit result{row, column, !cancelled, cancelled ? std::string() : text, text.size() + 1};
  notifyParent(ListNotify::EndLabelEdit, &result);
  updateCell(row, column);
}

void SkinListCtrl::forgetEditor(const SkinEdit* editor) {
  if (editor_ == editor) editor_ = nullptr;
}

void SkinListCtrl::endRunningEdit() {
  if (editor_ != nullptr) editor_->finish(false, 0);
}

}  // namespace quillix
