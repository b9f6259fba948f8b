// The program's listener for the browser host, on its real socket: peers that connect and then
// send slowly or nothing at all must not keep a real offer from being taken.
#include "companion/browser_listener.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "capture/detection_table.h"
#include "companion/framing.h"
#include "tests/support/files.h"

namespace quillix::companion {
namespace {

using namespace std::chrono_literals;

const std::string MediaMessage = R"({"type":"media","url":"https://videos.test/clip.mp4","method":"GET","status":200,)"
                                 R"("contentType":"video/mp4","contentLength":5000000,"pageTitle":"A clip"})";

// The listener runs until the process ends, so each test process starts it once, in a runtime
// folder of its own that lasts as long.
const std::string& listeningSocket() {
  static const test::TempFolder runtime;
  static const std::string path = [] {
    chmod(runtime.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    return startBrowserListener();
  }();
  return path;
}

// A connected client socket; closed at the end.
class Peer {
 public:
  Peer() : descriptor_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, listeningSocket().c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Peer() { ::close(descriptor_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) { return writeAll(descriptor_, bytes); }

  // True when the program has closed its end: an end of stream is waiting (or an error).
  bool closedByProgram(std::chrono::milliseconds wait) const {
    pollfd ready{descriptor_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
    char byte = 0;
    return ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  // The program's framed answer, waiting up to `wait` for it.
  nlohmann::json answer(std::chrono::milliseconds wait) {
    DeadlineSource source(descriptor_, wait);
    std::string reply;
    if (readFrame(source, reply) != FrameResult::Message) return {};
    return nlohmann::json::parse(reply, nullptr, false);
  }

 private:
  int descriptor_;
  bool connected_ = false;
};

// Sends a message one byte every 1.5 s, as a peer did that held the listener: each byte came
// within the wait for a read, so no single read ever timed out.
class TricklingPeer {
 public:
  TricklingPeer() {
    thread_ = std::thread([this] {
      const std::string bytes = frame(MediaMessage);
      std::unique_lock lock(mutex_);
      for (char byte : bytes) {
        if (!peer_.send(std::string_view(&byte, 1)) || stopped_.wait_for(lock, 1500ms, [this] { return stop_; })) {
          return;
        }
      }
    });
  }
  ~TricklingPeer() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_one();
    thread_.join();
  }
  const Peer& peer() const { return peer_; }

 private:
  Peer peer_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

class BrowserListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearDetections();
    ASSERT_FALSE(listeningSocket().empty());
  }

  static void expectOffered() {
    Peer host;
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(host.send(frame(MediaMessage)));
    EXPECT_EQ(host.answer(10s), nlohmann::json({{"offered", true}}));
  }
};

// The waits below are generous bounds, not measurements: what shows that the offer did not wait
// for the slow peer is that the slow peer was still connected when the answer came.
TEST_F(BrowserListenerTest, ASlowPeerDoesNotHoldARealOfferAndIsDroppedAtItsDeadline) {
  const TricklingPeer slow;
  ASSERT_TRUE(slow.peer().connected());
  expectOffered();
  EXPECT_FALSE(slow.peer().closedByProgram(0ms)) << "the offer was taken only after the slow peer was dropped";
  EXPECT_TRUE(slow.peer().closedByProgram(10s)) << "a trickling peer outlived its message's deadline";
}

TEST_F(BrowserListenerTest, PeersBeyondSixteenAreClosedAtOnceAndIdleOnesDoNotStay) {
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<Peer>());
  const Peer seventeenth;
  ASSERT_TRUE(seventeenth.connected());
  EXPECT_TRUE(seventeenth.closedByProgram(10s));
  EXPECT_FALSE(idle.front()->closedByProgram(0ms)) << "the seventeenth was dropped at the deadline, not refused";
  for (const auto& peer : idle) EXPECT_TRUE(peer->closedByProgram(10s));
  expectOffered();
}

}  // namespace
}  // namespace quillix::companion
