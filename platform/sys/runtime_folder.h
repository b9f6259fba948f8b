#pragma once

#include <string>

namespace quillix::sys {

// The user's private runtime folder, where the single-instance lock and the browser companion's
// socket lie: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user that no one
// else may write to. Without one (su, cron, a login without a session manager) it is
// quillix-dodar/run in the user's cache folder, whose levels are created with mode 0700 when
// missing and used only under the same conditions: a folder in /tmp could be made first by
// another user, one in the user's own home cannot. Empty when neither qualifies.
std::string privateRuntimeFolder();

// The same rule with the variable's value (null when unset) and the cache folder given.
std::string privateRuntimeFolder(const char* runtimeVariable, const std::string& cacheFolder);

// $XDG_CACHE_HOME when it is an absolute path, else .cache in the home folder ($HOME when
// absolute, else the user database's entry). Empty when there is no home folder.
std::string userCacheFolder();

}  // namespace quillix::sys
