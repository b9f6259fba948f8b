#pragma once

#include <optional>
#include <string>

namespace quillix::sys {

// The user's private runtime folder, where the single-instance lock and the browser companion's
// socket lie: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user that no one
// else may write to. Without one (su, cron, a login without a session manager) it is
// quillix-dodar/run in the user's cache folder, whose levels are created with mode 0700 when
// missing and used only under the same conditions: a folder in /tmp could be made first by
// another user, one in the user's own home cannot. Empty when neither qualifies.
std::string privateRuntimeFolder();

// Why `path` fails the rule above for a folder of this user's that nobody else may write to (a
// folder another user made first, or may rename or replace, must not decide where the lock, the
// socket or the key log lies): not absolute, not there, a link, not a folder, another user's, or
// writable by its group or others. Nothing when it is such a folder.
std::optional<std::string> privateFolderProblem(const std::string& path);

// Whether the folder lies in memory (tmpfs or ramfs): what is written there never reaches a disk
// and is gone at the next restart.
bool isInMemory(const std::string& folder);

// The same rule with the variable's value (null when unset) and the cache folder given.
std::string privateRuntimeFolder(const char* runtimeVariable, const std::string& cacheFolder);

// quillix-dodar/run in the cache folder: where the fallback lies, whether or not it is there.
std::string fallbackRuntimeFolder(const std::string& cacheFolder);

// $XDG_CACHE_HOME when it is an absolute path, else .cache in the home folder ($HOME when
// absolute, else the user database's entry). Empty when there is no home folder.
std::string userCacheFolder();

}  // namespace quillix::sys
