#pragma once

#include <QLineEdit>
#include <string>

namespace quillix {

class SkinListCtrl;

// The in-place editor of a list cell. Enter commits, Escape cancels, and losing the focus commits
// or (when the list says so) tells the list's parent with message 3007. However it ends, the list
// hears of it exactly once, through its endEdit, and the editor goes away.
class SkinEdit : public QLineEdit {
 public:
  static constexpr int ControlId = 1001;
  static constexpr int EnterKey = 13;
  static constexpr int EscapeKey = 27;

  // Opens over `rect` of the list's viewport with `text` selected and takes the focus.
  SkinEdit(SkinListCtrl* owner, int row, int column, const std::string& text, bool commitOnFocusLoss,
           Qt::Alignment alignment, const QRect& rect);

  int row() const { return row_; }
  int column() const { return column_; }

  // Reads the text, detaches from the list, closes and reports to the list. Only the first call
  // does anything.
  void finish(bool cancelled, int endKey);
  // Stops reporting anything; for when the list itself goes away first.
  void abandon() { ending_ = true; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  SkinListCtrl* owner_;
  int row_;
  int column_;
  bool commitOnFocusLoss_;
  bool ending_ = false;
};

}  // namespace quillix
