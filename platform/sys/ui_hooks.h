#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillix::sys {

// The only ways the core reaches the user interface. The windows fill these in at start-up;
// without a user interface, messages go to stderr and the rest does nothing.
struct UiHooks {
  // A modal message box with an OK button; returns when the user has closed it.
  std::function<void(const std::string& text)> showMessageBox;
  // A modal question with Yes and No buttons; true for Yes.
  std::function<bool(const std::string& question)> askYesNo;
  // Re-reads the job count and redraws the visible rows of the download list.
  std::function<void()> refreshDownloadList;
  // Shows the download list window.
  std::function<void()> showListWindow;
  // Lets the user pick a folder, starting at `initial`; nothing when cancelled.
  std::function<std::optional<std::string>(const std::string& initial)> chooseFolder;
};

UiHooks& uiHooks();

// Restores the hooks used when no user interface is present.
void installHeadlessUiHooks();

}  // namespace quillix::sys
