#include "engine/open_url.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/sys/desktop_entries.h"
#include "platform/sys/program_launch.h"
#include "platform/sys/ui_hooks.h"

namespace quillix {
namespace {

constexpr std::array<std::string_view, 5> Placeholders = {"%1", "%u", "%U", "%f", "%F"};
// The opener normally hands the page on and exits at once; one still busy after this long has
// started a browser in its own place. A browser started directly is judged the same way.
constexpr int OpenerVerdictMs = 3000;

// The first position of any placeholder, each wrapped as `before` + placeholder + `after`.
size_t firstPlaceholder(std::string_view command, std::string_view before, std::string_view after) {
  size_t first = std::string_view::npos;
  for (std::string_view placeholder : Placeholders) {
    const std::string wrapped = std::string(before) + std::string(placeholder) + std::string(after);
    first = std::min(first, command.find(wrapped));
  }
  return first;
}

bool keptLiterally(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string unopenedPageMessage(const std::string& pagePath) {
  return "No web browser opened the help page. Open it yourself:\n" + pagePath;
}

}  // namespace

std::string cutBrowserCommand(std::string_view command) {
  size_t cut = firstPlaceholder(command, "\"", "\"");
  if (cut == std::string_view::npos) cut = firstPlaceholder(command, "", "");
  return std::string(command.substr(0, cut));
}

bool OpenUrlInBrowser(const std::string& url) {
  if (sys::runHandOffProgram({"xdg-open", url}, OpenerVerdictMs)) return true;
  const std::optional<std::string> command = sys::defaultApplicationCommand("text/html");
  if (!command) return false;
  std::vector<std::string> argv = sys::splitExecCommand(cutBrowserCommand(*command));
  if (argv.empty()) return false;
  argv.push_back(url);
  return sys::runHandOffProgram(argv, OpenerVerdictMs);
}

std::string fileUrlFor(std::string_view absolutePath) {
  constexpr std::string_view HexDigits = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : absolutePath) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptLiterally(byte)) {
      url += c;
    } else {
      url += '%';
      url += HexDigits[byte >> 4];
      url += HexDigits[byte & 0x0F];
    }
  }
  return url;
}

void openShippedPage(const std::string& pagePath) {
  if (!OpenUrlInBrowser(fileUrlFor(pagePath))) sys::uiHooks().showMessageBox(unopenedPageMessage(pagePath));
}

}  // namespace quillix
