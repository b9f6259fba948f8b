// Stands where the desktop program runs in the popup's browser tests: it listens for the companion
// as the program does, dismisses the first offer, as a person might by mistake, and accepts every
// later one by its default name, keeping the download as it came. It runs in its working folder
// (downloads go to its video/ folder) until SIGTERM, and prints one line for each thing it does:
//   dismissed URL tab N
//   accepted URL job SLOT
//   job SLOT state STATE      (the number of the job's state, at every change)
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "capture/detection_table.h"
#include "companion/browser_listener.h"
#include "companion/tab_videos.h"
#include "engine/app_startup.h"
#include "engine/job_dispatcher.h"
#include "engine/job_keys.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/selection.h"
#include "platform/sys/time_service.h"

namespace {

using namespace quillix;

volatile std::sig_atomic_t StopRequested = 0;

void requestStop(int) { StopRequested = 1; }

void answerOffers(bool& dismissedOne, std::map<int, JobState>& followed) {
  while (const std::optional<int> row = TakeNextDetection()) {
    const Detection& detection = DetectionTable[*row];
    const std::string url = detection.host + detection.path;
    if (!dismissedOne) {
      std::printf("dismissed %s tab %lld\n", url.c_str(), static_cast<long long>(detection.tabId));
      DropOffer();
      dismissedOne = true;
    } else if (const std::optional<int> slot = AcceptOffer(std::string(UseDefaultName))) {
      std::printf("accepted %s job %d\n", url.c_str(), *slot);
      followed[*slot] = JobState::Free;
    }
  }
}

void printStateChanges(std::map<int, JobState>& followed) {
  for (auto& [slot, known] : followed) {
    const JobState now = JobTable[slot].currentState();
    if (now == known) continue;
    known = now;
    std::printf("job %d state %d\n", slot, static_cast<int>(now));
  }
}

void serveUntilStopped() {
  NoConversion = true;
  startJobDispatcher();
  companion::setJobStateOfKey(jobStateOfKey);
  if (companion::startBrowserListener().empty()) std::printf("cannot listen\n");
  std::fflush(stdout);
  bool dismissedOne = false;
  std::map<int, JobState> followed;
  while (StopRequested == 0) {
    answerOffers(dismissedOne, followed);
    printStateChanges(followed);
    std::fflush(stdout);
    sys::sleepMs(20);
  }
}

}  // namespace

int main() {
  std::signal(SIGTERM, requestStop);
  std::signal(SIGINT, requestStop);
  ApplicationShell shell;
  shell.runSplash = serveUntilStopped;
  return runApplication(shell);
}
