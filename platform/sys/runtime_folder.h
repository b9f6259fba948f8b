#pragma once

#include <string>

namespace quillix::sys {

// The user's private runtime folder, where the single-instance lock and the browser companion's
// socket lie: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user that no one
// else may write to, otherwise /tmp/quillix-dodar-UID, created with mode 0700 when missing and
// used only under the same conditions. Empty when neither qualifies.
std::string privateRuntimeFolder();

// The same rule with the variable's value (null when unset) and the fallback folder given.
std::string privateRuntimeFolder(const char* runtimeVariable, const std::string& fallback);

}  // namespace quillix::sys
