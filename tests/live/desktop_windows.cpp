#include "tests/live/desktop_windows.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "platform/sys/processes.h"
#include "tests/peers/child_process.h"

namespace quillix::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

}  // namespace

std::string outputOf(const std::vector<std::string>& argv) {
  peers::ChildProcess tool({argv, {}, {}, false});
  std::string output = tool.readRest(10s);
  tool.waitExit(10s);
  return output;
}

std::vector<std::string> visibleWindowsNamed(const std::string& pattern) {
  return lines(outputOf({"xdotool", "search", "--onlyvisible", "--name", pattern}));
}

std::vector<std::string> visibleWindowsOf(pid_t pid) {
  return lines(outputOf({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
}

QRect geometryOf(const std::string& window) {
  int x = 0, y = 0, width = 0, height = 0;
  for (const std::string& line : lines(outputOf({"xdotool", "getwindowgeometry", "--shell", window}))) {
    std::sscanf(line.c_str(), "X=%d", &x);
    std::sscanf(line.c_str(), "Y=%d", &y);
    std::sscanf(line.c_str(), "WIDTH=%d", &width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &height);
  }
  return {x, y, width, height};
}

bool pressKey(const std::string& window, const std::string& key) {
  return sys::runProcess({"xdotool", "windowfocus", "--sync", window, "key", key}) == 0;
}

}  // namespace quillix::test
