#pragma once

#include <sys/types.h>

#include <QRect>
#include <string>
#include <vector>

// The desktop program's windows on the test's X server, found and driven through xdotool as a
// person's window manager and keyboard would.
namespace quillix::test {

// What a helper program prints.
std::string outputOf(const std::vector<std::string>& argv);

// The visible windows whose title matches the pattern, or all visible windows of a process.
std::vector<std::string> visibleWindowsNamed(const std::string& pattern);
std::vector<std::string> visibleWindowsOf(pid_t pid);

QRect geometryOf(const std::string& window);

// Gives the window the keyboard and presses the key on it, as a person would.
bool pressKey(const std::string& window, const std::string& key);

}  // namespace quillix::test
