#pragma once

#include <QTemporaryDir>
#include <string>
#include <vector>

namespace quillix::test {

// Puts a stand-in for the desktop's opener (xdg-open) first on PATH for as long as it lives.
// The stand-in only writes each argument list it receives, one line per call, to a log, so that
// tests see what the program asked the desktop to open.
class RecordingOpener {
 public:
  RecordingOpener();
  ~RecordingOpener();

  // The argument lines logged so far.
  std::vector<std::string> calls() const;
  // Waits until `count` calls are logged; false after `timeoutMs`.
  bool waitForCalls(size_t count, int timeoutMs = 3000) const;

 private:
  QTemporaryDir folder_;
  std::string savedPath_;
};

}  // namespace quillix::test
