#pragma once

#include <functional>
#include <string_view>

namespace quillix {

inline constexpr std::string_view InstanceLockName = "QUILLIX_DODAR_MUTEX_V2_0_2755";

// The windows' part of start-up: the splash window, run modally until the program quits.
struct ApplicationShell {
  std::function<void()> runSplash;
  // Asks the program that already runs for this user to show its main window; may be empty.
  std::function<void()> showRunningProgram;
};

// Start-up and exit around the splash window: the single-instance lock of this user
// (a second instance says so on stderr, asks the running one to show its main window and returns
// 0 at once, showing nothing itself), empty tables, the folders (the video folder is created when
// missing), the unfinished jobs of the video folder's store put back,
// then the splash; at exit what the jobs downloaded is written out and recorded, the lock is
// released and StopFlag set. Returns the exit status.
int runApplication(const ApplicationShell& shell);

}  // namespace quillix
