#pragma once

#include <string>

class QWidget;

namespace quillix {

// Lets the user pick a folder in the desktop's directory dialog.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;

  std::string caption;        // the dialog's title; the toolkit's own when empty
  std::string selectedPath;   // the chosen folder, after browse() returned true
  std::string root;           // when set, only this folder and those below it can be chosen
  std::string initialFolder;  // selected when the dialog opens
  std::string title;          // the line above the folder view
  bool statusText = false;    // shows the selection check's status text

  // Runs the dialog owned by `owner`. True when a folder was chosen and its path stored in
  // selectedPath; false when the user cancelled or the root is not a folder.
  bool browse(QWidget* owner);

 protected:
  // Whether OK may be pressed with `path` selected; may fill `status`. Every path is accepted by
  // default.
  virtual bool checkSelection(const std::string& path, std::string& status);

 private:
  friend class FolderDialog;
  bool allows(const std::string& path, std::string& status);
};

// The initial folder as the dialog takes it: trailing white space and then one trailing "/" or
// "\" removed.
std::string trimmedInitialFolder(std::string folder);

// Lets the core's folder-chooser hook ask the user through a FolderChooser.
void installFolderChooserHook();

}  // namespace quillix
