#include "tools/quillix-browser-host/host.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "companion/browser_message.h"
#include "companion/framing.h"
#include "companion/local_socket.h"

namespace quillix::companion {
namespace {

using nlohmann::json;

// The program answers at once; a program that hangs must not stall the browser's channel.
constexpr int ProgramWaitMs = 5000;

json refusal(const std::string& reason) { return {{"ok", false}, {"error", reason}}; }

json notRunning(ConnectResult result) {
  const char* reason = result == ConnectResult::ForeignSocket ? "the program's socket belongs to another user"
                                                              : "Quillix Dodar is not running";
  return {{"ok", false}, {"running", false}, {"error", reason}};
}

// What the program answers to a message, or nothing when it does not answer.
json askProgram(const Connection& connection, const std::string& message) {
  limitWaits(connection.descriptor, ProgramWaitMs);
  std::string answer;
  DescriptorSource source(connection.descriptor);
  const bool answered =
      writeAll(connection.descriptor, frame(message)) && readFrame(source, answer) == FrameResult::Message;
  ::close(connection.descriptor);
  return answered ? json::parse(answer, nullptr, false) : json();
}

// Hands the message on as it came and relays the program's answer: whether it offered the video,
// and for the popup's question the tab's videos.
json forward(const std::string& message, const std::string& socketPath, bool listsVideos) {
  const Connection connection = connectToProgram(socketPath);
  if (connection.result != ConnectResult::Connected) return notRunning(connection.result);
  const json reply = askProgram(connection, message);
  if (!reply.is_object()) return {{"ok", false}, {"running", true}, {"error", "the program did not answer"}};
  if (listsVideos) {
    const auto videos = reply.find("videos");
    return {{"ok", true}, {"running", true}, {"videos", videos != reply.end() && videos->is_array() ? *videos : json::array()}};
  }
  const auto offered = reply.find("offered");
  return {{"ok", true}, {"running", true}, {"offered", offered != reply.end() && *offered == true}};
}

json ping(const std::string& socketPath) {
  const Connection connection = connectToProgram(socketPath);
  if (connection.result != ConnectResult::Connected) return notRunning(connection.result);
  ::close(connection.descriptor);
  return {{"ok", true}, {"running", true}};
}

json answer(const std::string& message, const std::string& socketPath) {
  const BrowserMessage parsed = parseBrowserMessage(message);
  if (const auto* refused = std::get_if<Refusal>(&parsed)) return refusal(refused->reason);
  if (std::holds_alternative<Ping>(parsed)) return ping(socketPath);
  return forward(message, socketPath, std::holds_alternative<TabVideosQuestion>(parsed));
}

}  // namespace

int serveBrowser(int input, int output, const std::string& socketPath) {
  DescriptorSource source(input);
  for (;;) {
    std::string message;
    json reply;
    switch (readFrame(source, message)) {
      case FrameResult::End:
        return 0;
      case FrameResult::Truncated:
        return 1;
      case FrameResult::TooLarge:
        reply = refusal("the message is larger than 1 MiB");
        break;
      case FrameResult::Message:
        reply = answer(message, socketPath);
        break;
    }
    if (!writeAll(output, frame(reply.dump()))) return 1;
  }
}

}  // namespace quillix::companion
