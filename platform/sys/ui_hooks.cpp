#include "platform/sys/ui_hooks.h"

#include <cstdio>

namespace quillix::sys {
namespace {

UiHooks headlessHooks() {
  UiHooks hooks;
  hooks.showMessageBox = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
  };
  // Without a person to answer, nothing is done that a question would have allowed.
  hooks.askYesNo = [](const std::string&) { return false; };
  hooks.refreshDownloadList = [] {};
  hooks.showListWindow = [] {};
  hooks.chooseFolder = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  return hooks;
}

}  // namespace

UiHooks& uiHooks() {
  // Never destroyed: threads that outlive main may still show a message.
  static UiHooks* hooks = new UiHooks(headlessHooks());
  return *hooks;
}

void installHeadlessUiHooks() { uiHooks() = headlessHooks(); }

}  // namespace quillix::sys
