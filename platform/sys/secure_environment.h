#pragma once

#include <span>
#include <string_view>

namespace quillix::sys {

// True when the program was started with more rights than its caller has (file capabilities, a
// set-user-id bit): the loader's secure-execution mode, which already ignores the LD_* variables.
bool startedWithRaisedRights();

// The variables through which a caller could make Qt, its themes, fontconfig or an input method
// load code or parse files of the caller's choosing.
std::span<const std::string_view> codeLoadingVariables();

// Removes those variables from the environment when started with raised rights, before any
// library reads them; the caller's own programs would otherwise run with the program's rights.
// Must run first in main, while the process has no other thread.
void clearCodeLoadingVariablesIfRaised();

}  // namespace quillix::sys
