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
// program was started.
bool OpenUrlInBrowser(const std::string& url);

}  // namespace quillix
