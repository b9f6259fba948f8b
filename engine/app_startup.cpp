#include "engine/app_startup.h"

#include <cstdio>

#include "engine/folders.h"
#include "engine/job_records.h"
#include "engine/job_restore.h"
#include "engine/job_table.h"
#include "platform/sys/instance_lock.h"

namespace quillix {

namespace {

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

int runApplication(const ApplicationShell& shell) {
  if (!mayRunAsOnlyInstance()) {
    if (shell.showRunningProgram) shell.showRunningProgram();
    return 0;
  }
  clearTables();
  computeFolders();
  // Without the folder every download would fail without a word.
  createVideoFolder();
  // A program that would have to refuse its installation folder does it here; packages put this one
  // where only its files are, so there is nothing to refuse.
  restoreJobs(VideoFolder);
  shell.runSplash();
  keepJobsAtQuit();
  instanceLock().release();
  stopProgram();
  return 0;
}

}  // namespace quillix
