#include "engine/app_startup.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "capture/job_table.h"
#include "engine/folders.h"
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
  if (!instanceLock().acquire()) return 0;
  clearTables();
  computeFolders();
  // Without the folder every download would fail without a word.
  createVideoFolder();
  if (refusesProgramFilesFolder(runningOsVersion(), ProgramFolder)) {
    sys::uiHooks().showMessageBox(std::string(ProgramFilesMessage));
    return 0;
  }
  shell.runSplash();
  instanceLock().release();
  StopFlag.store(true);
  return 0;
}

}  // namespace quillix
