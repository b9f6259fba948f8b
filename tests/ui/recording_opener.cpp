#include "tests/ui/recording_opener.h"

#include <QFile>
#include <QTextStream>
#include <cstdlib>

#include "tests/ui/qt_support.h"

namespace quillix::test {

RecordingOpener::RecordingOpener() {
  const QString script = folder_.filePath(QStringLiteral("xdg-open"));
  QFile file(script);
  file.open(QIODevice::WriteOnly);
  QTextStream(&file) << "#!/bin/sh\necho \"$*\" >> '" << folder_.filePath(QStringLiteral("calls.log")) << "'\n";
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const char* path = std::getenv("PATH");
  savedPath_ = path != nullptr ? path : "";
  setenv("PATH", (folder_.path().toStdString() + ":" + savedPath_).c_str(), 1);
}

RecordingOpener::~RecordingOpener() { setenv("PATH", savedPath_.c_str(), 1); }

std::vector<std::string> RecordingOpener::calls() const {
  QFile log(folder_.filePath(QStringLiteral("calls.log")));
  std::vector<std::string> lines;
  if (!log.open(QIODevice::ReadOnly)) return lines;
  while (!log.atEnd()) lines.push_back(log.readLine().trimmed().toStdString());
  return lines;
}

bool RecordingOpener::waitForCalls(size_t count, int timeoutMs) const {
  return waitFor([&] { return calls().size() >= count; }, timeoutMs);
}

}  // namespace quillix::test
