#include "engine/open_url.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/sys/desktop_entries.h"
#include "platform/sys/program_launch.h"

namespace quillix {
namespace {

constexpr std::array<std::string_view, 5> Placeholders = {"%1", "%u", "%U", "%f", "%F"};
// The opener normally hands the page on and exits at once; one still busy after this long has
// started a browser in its own place.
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
  return sys::launchProgram(argv);
}

}  // namespace quillix
