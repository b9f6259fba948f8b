#include "ui/windows/folder_chooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <cctype>

#include "platform/sys/ui_hooks.h"
#include "platform/ui/qt_text.h"

namespace quillix {

// Qt's own directory dialog, so that OK follows the chooser's selection check.
class FolderDialog : public QFileDialog {
 public:
  FolderDialog(QWidget* owner, FolderChooser& chooser) : QFileDialog(owner), chooser_(chooser) {
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setOption(QFileDialog::DontUseNativeDialog);
    if (!chooser.caption.empty()) setWindowTitle(ui::toQString(chooser.caption));
    if (!chooser.title.empty()) setLabelText(QFileDialog::LookIn, ui::toQString(chooser.title));
    if (!chooser.root.empty()) setSidebarUrls({QUrl::fromLocalFile(ui::toQString(chooser.root))});
    // The check runs after Qt's own update of OK for the same change.
    auto recheck = [this] {
      QMetaObject::invokeMethod(
          this, [this] { applyCheck(); }, Qt::QueuedConnection);
    };
    connect(this, &QFileDialog::currentChanged, this, recheck);
    connect(this, &QFileDialog::directoryEntered, this, recheck);
    if (auto* name = findChild<QLineEdit*>()) connect(name, &QLineEdit::textChanged, this, recheck);
    recheck();
  }

  std::string selection() const {
    const QStringList chosen = selectedFiles();
    return chosen.isEmpty() ? std::string() : chosen.first().toStdString();
  }

  void accept() override {
    std::string status;
    if (chooser_.allows(selection(), status)) QFileDialog::accept();
  }

 private:
  void applyCheck() {
    std::string status;
    const bool allowed = chooser_.allows(selection(), status);
    if (chooser_.statusText) setLabelText(QFileDialog::FileName, ui::toQString(status));
    // Qt enables OK by its own rules on every change; the check can only withhold it.
    if (QPushButton* ok = acceptButton(); ok != nullptr && !allowed) ok->setEnabled(false);
  }

  QPushButton* acceptButton() const {
    const auto* buttons = findChild<QDialogButtonBox*>();
    if (buttons == nullptr) return nullptr;
    for (QAbstractButton* button : buttons->buttons()) {
      if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
  }

  FolderChooser& chooser_;
};

std::string trimmedInitialFolder(std::string folder) {
  while (!folder.empty() && std::isspace(static_cast<unsigned char>(folder.back())) != 0) folder.pop_back();
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

bool FolderChooser::checkSelection(const std::string&, std::string& status) {
  status.clear();
  return true;
}

bool FolderChooser::allows(const std::string& path, std::string& status) {
  if (!root.empty()) {
    const QString rootPath = QDir::cleanPath(ui::toQString(root));
    const QString chosen = QDir::cleanPath(ui::toQString(path));
    if (chosen != rootPath && !chosen.startsWith(rootPath + QLatin1Char('/'))) return false;
  }
  return checkSelection(path, status);
}

bool FolderChooser::browse(QWidget* owner) {
  const std::string initial = trimmedInitialFolder(initialFolder);
  if (!root.empty() && !QFileInfo(ui::toQString(root)).isDir()) return false;
  FolderDialog dialog(owner, *this);
  if (!initial.empty()) {
    dialog.setDirectory(ui::toQString(initial));
  } else if (!root.empty()) {
    dialog.setDirectory(ui::toQString(root));
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  selectedPath = dialog.selection();
  return QFileInfo(ui::toQString(selectedPath)).isDir();
}

void installFolderChooserHook() {
  sys::uiHooks().chooseFolder = [](const std::string& initial) -> std::optional<std::string> {
    FolderChooser chooser;
    chooser.initialFolder = initial;
    if (!chooser.browse(QApplication::activeWindow())) return std::nullopt;
    return chooser.selectedPath;
  };
}

}  // namespace quillix
