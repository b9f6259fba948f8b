#pragma once

#include <string>
#include <vector>

namespace quillix::sys {

// Starts `argv[0]` (looked up in PATH) with the given arguments, without a shell, and does not
// wait for it; the child is reaped in the background. Its standard streams are /dev/null, so it
// writes nothing into the program's terminal. False when it could not be started.
bool launchProgram(const std::vector<std::string>& argv);

// Starts a program that hands a request on to another one (such as a URL opener) and judges it:
// true when it exits with status 0 within `graceMs`, or is still running then (it has started
// what it was asked to start); false when it cannot be started or reports a failure. Its standard
// streams are /dev/null, as with launchProgram.
bool runHandOffProgram(const std::vector<std::string>& argv, int graceMs);

// Opens `folder` in the desktop's file manager through its opener and does not wait; false
// when `folder` is empty or the opener could not be started.
bool exploreFolder(const std::string& folder);

}  // namespace quillix::sys
