#include "ui/skin/skin_edit.h"

#include <QKeyEvent>

#include "platform/ui/messages.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/window.h"
#include "ui/skin/cell_info.h"
#include "ui/skin/skin_list_ctrl.h"

namespace quillix {
namespace {

// Keys the editor keeps for itself before any shortcut or dialog sees them.
bool isEditorKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Delete;
}

}  // namespace

SkinEdit::SkinEdit(SkinListCtrl* owner, int row, int column, const std::string& text, bool commitOnFocusLoss,
                   Qt::Alignment alignment, const QRect& rect)
    : QLineEdit(owner->viewport()), owner_(owner), row_(row), column_(column), commitOnFocusLoss_(commitOnFocusLoss) {
  setFont(owner->font());
  setAlignment(alignment | Qt::AlignVCenter);
  setGeometry(rect);
  setText(ui::toQString(text));
  show();
  ui::giveFocus(this);
}

void SkinEdit::finish(bool cancelled, int endKey) {
  if (ending_) return;
  ending_ = true;
  const std::string finalText = text().toStdString();
  owner_->forgetEditor(this);
  hide();
  owner_->endEdit(row_, column_, finalText, cancelled, endKey);
  deleteLater();
}

bool SkinEdit::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && isEditorKey(static_cast<QKeyEvent*>(event)->key())) {
    event->accept();
    return true;
  }
  return QLineEdit::event(event);
}

void SkinEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      finish(false, EnterKey);
      return;
    case Qt::Key_Escape:
      finish(true, EscapeKey);
      return;
    default:
      QLineEdit::keyPressEvent(event);
  }
}

void SkinEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The editor's own context menu takes the focus only for a moment.
  if (ending_ || event->reason() == Qt::PopupFocusReason) return;
  if (commitOnFocusLoss_) {
    finish(false, 0);
    return;
  }
  ui::sendMessage(owner_->parentWidget(), ListMessage::EditFocusLost, ui::handleOf(owner_));
}

}  // namespace quillix
