#include "platform/ui/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "platform/ui/window.h"

namespace quillix::ui {
namespace {

// A signal handler may do no more than write a byte: the UI thread reads it and quits.
int SignalPipe[2] = {-1, -1};

void passSignalOn(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already holds a signal the UI thread has yet to read.
  [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
  errno = savedErrno;
}

void quitOnSignalByte() {
  char bytes[16];
  while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
  }
  postQuitMessage(0);
}

}  // namespace

void quitOnTerminationSignals() {
  if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Owned by the application object, which lives until the process ends.
  auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, quitOnSignalByte);
  struct sigaction action {};
  action.sa_handler = passSignalOn;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace quillix::ui
