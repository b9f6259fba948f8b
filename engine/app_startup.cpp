#include "engine/app_startup.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>

#include "capture/job_table.h"
#include "engine/folders.h"
#include "engine/job_records.h"
#include "engine/job_restore.h"
#include "platform/sys/instance_lock.h"
#include "platform/sys/ui_hooks.h"

namespace quillix {

DpiScaleFactors DpiScale;

const std::string_view ProgramFilesMessage =
    "Quillix has detected you have installed it in \"Program Files\" folder on Vista.\n"
    "Please uninstall Quillix and install it in other folders such as \"D:\\Quillix\\\"\n";

namespace {

constexpr int TunedDpi = 120;
constexpr double BaseDpi = 96.0;
// The tuned factors are single-precision values.
constexpr float TunedScaleX = 0.8571F;
constexpr float TunedScaleY = 0.8744F;
constexpr int FirstRefusingNtVersion = 6;

sys::InstanceLock& instanceLock() {
  // Never destroyed: the kernel drops the lock when the process ends.
  static auto* lock = new sys::InstanceLock(std::string(InstanceLockName));
  return *lock;
}

// False when this user's program runs already. A lock that cannot be had at all does not keep the
// program from starting: nothing another user does may stop it.
bool mayRunAsOnlyInstance() {
  switch (instanceLock().acquire()) {
    case sys::InstanceLock::Outcome::Acquired:
      return true;
    case sys::InstanceLock::Outcome::HeldElsewhere:
      std::fprintf(stderr, "Quillix Dodar is already running for this user (%s is locked).\n",
                   instanceLock().path().c_str());
      return false;
    case sys::InstanceLock::Outcome::Unavailable:
      std::fprintf(
          stderr, "Quillix Dodar: no private folder for the single-instance lock (%s); starting without it.\n",
          instanceLock().path().empty() ? "XDG_RUNTIME_DIR and the cache folder" : instanceLock().path().c_str());
      return true;
  }
  return true;
}

}  // namespace

DpiScaleFactors computeDpiScale(int horizontalDpi, int verticalDpi) {
  if (horizontalDpi == TunedDpi) return {true, TunedScaleX, TunedScaleY};
  if (horizontalDpi > TunedDpi) return {true, BaseDpi / horizontalDpi, BaseDpi / verticalDpi};
  return {};
}

OsVersion runningOsVersion() {
  utsname names{};
  if (uname(&names) != 0) return {OsFamily::Other, 0};
  return {OsFamily::Other, std::atoi(names.release)};
}

bool refusesProgramFilesFolder(const OsVersion& os, std::string_view programFolder) {
  return os.family == OsFamily::Nt && os.major >= FirstRefusingNtVersion &&
         programFolder.find("\\Program Files") != std::string_view::npos;
}

int runApplication(const ApplicationShell& shell) {
  DpiScale = computeDpiScale(shell.horizontalDpi, shell.verticalDpi);
  if (!mayRunAsOnlyInstance()) {
    if (shell.showRunningProgram) shell.showRunningProgram();
    return 0;
  }
  clearTables();
  computeFolders();
  // Without the folder every download would fail without a word.
  createVideoFolder();
  if (refusesProgramFilesFolder(runningOsVersion(), ProgramFolder)) {
    sys::uiHooks().showMessageBox(std::string(ProgramFilesMessage));
    return 0;
  }
  restoreJobs(VideoFolder);
  shell.runSplash();
  keepJobsAtQuit();
  instanceLock().release();
  StopFlag.store(true);
  return 0;
}

}  // namespace quillix
