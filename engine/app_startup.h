#pragma once

#include <functional>
#include <string_view>

namespace quillix {

// How skinned windows scale their pixel layouts on screens above 96 DPI.
struct DpiScaleFactors {
  bool scaled = false;
  double scaleX = 1.0;
  double scaleY = 1.0;
};
extern DpiScaleFactors DpiScale;

// 120 DPI has its own tuned factors; above it both axes scale by 96 / DPI; below it nothing scales.
DpiScaleFactors computeDpiScale(int horizontalDpi, int verticalDpi);

inline constexpr std::string_view InstanceLockName = "QUILLIX_DODAR_MUTEX_V2_0_2755";

// Installing below "Program Files" is refused only on the NT family from major version 6 on, where
// that folder is not writable; Linux is of another family, so the refusal never happens there.
enum class OsFamily { Nt, Other };
struct OsVersion {
  OsFamily family;
  int major;
};
OsVersion runningOsVersion();
bool refusesProgramFilesFolder(const OsVersion& os, std::string_view programFolder);
extern const std::string_view ProgramFilesMessage;

// The windows' part of start-up: the screen's DPI and the splash window, run modally until the
// program quits.
struct ApplicationShell {
  int horizontalDpi = 96;
  int verticalDpi = 96;
  std::function<void()> runSplash;
  // Asks the program that already runs for this user to show its main window; may be empty.
  std::function<void()> showRunningProgram;
};

// Start-up and exit around the splash window: scale factors, the single-instance lock of this user
// (a second instance says so on stderr, asks the running one to show its main window and returns
// 0 at once, showing nothing itself), empty tables, the folders (the video folder is created when
// missing), the "Program Files" refusal, the unfinished jobs of the video folder's store put back,
// then the splash; at exit what the jobs downloaded is written out and recorded, the lock is
// released and StopFlag set. Returns the exit status.
int runApplication(const ApplicationShell& shell);

}  // namespace quillix
