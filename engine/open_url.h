#pragma once

#include <string>
#include <string_view>

namespace quillix {

// A browser command with the URL placeholder and everything after it cut away: at the first
// placeholder in double quotes (at its opening quote), otherwise at the first bare one, otherwise
// nothing is cut. "%1" and a desktop entry's %u, %U, %f and %F are placeholders.
std::string cutBrowserCommand(std::string_view command);

// Opens a web page: first with the desktop's URL opener, and when that fails with the default
// text/html application's command, cut before its placeholder, followed by the URL. True when a
// program took the page: it exited with status 0, or was still running after a few seconds.
bool OpenUrlInBrowser(const std::string& url);

// The file:// URL of an absolute path, every byte but letters, digits, "-._~" and "/"
// percent-encoded.
std::string fileUrlFor(std::string_view absolutePath);

// Opens a page shipped with the program, at an absolute path, in a web browser. When no program
// took it, a message box says so and names the file, so that the person can open it themselves.
// Waits a few seconds for the opener's verdict: call it away from the user-interface thread.
void openShippedPage(const std::string& pagePath);

}  // namespace quillix
