/*
 * Listens on a private socket and serves connections one at a time on its own thread. From each
 * connection it reads one framed message, stores it under the mutex and writes the fixed answer
 * back. The destructor shuts the listening socket down, which makes accept fail and ends the loop,
 * then joins the thread before closing the descriptor.
 */
#include "tests/companion/recording_program.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "companion/framing.h"
#include "companion/local_socket.h"

namespace quillix::test {

RecordingProgram::RecordingProgram(const std::string& socketPath, std::string answer)
    : listener_(companion::listenOnPrivateSocket(socketPath)), answer_(std::move(answer)) {
  thread_ = std::thread([this] { serve(); });
}

RecordingProgram::~RecordingProgram() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> RecordingProgram::received() {
  const std::lock_guard lock(mutex_);
  return received_;
}

void RecordingProgram::serve() {
  for (int connection; (connection = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(connection)) {
    companion::DescriptorSource source(connection);
    std::string message;
    // A connection whose first frame is not a whole message is closed unrecorded and unanswered.
    if (companion::readFrame(source, message) != companion::FrameResult::Message) continue;
    {
      const std::lock_guard lock(mutex_);
      received_.push_back(message);
    }
    companion::writeAll(connection, companion::frame(answer_));
  }
}

}  // namespace quillix::test
