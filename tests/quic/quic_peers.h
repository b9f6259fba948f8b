#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"

namespace quillix::peers {

// A request as an HTTP/3 server received it: its method and header fields, the pseudo-header
// fields (":path") among them, in the order they came.
struct ServedRequest {
  std::vector<std::pair<std::string, std::string>> fields;
  // The value of the field `name`, the values of several such fields joined with "; " as a
  // server joins the crumbs of a cookie; empty when there is none.
  std::string field(const std::string& name) const;
};

// The requests in the debug output of Debian's ngtcp2 example server, which prints each field of
// a request as it decodes it: "http: stream 0x8 [:path: /a.mp4]", between "http: stream 0x8
// request headers started" and "http: stream 0x8 headers ended".
std::vector<ServedRequest> requestsInServerLog(const std::string& log);

// Debian's ngtcp2 example HTTP/3 server (gtlsserver) serving the files of `root` on a loopback UDP
// port with the certificate and key of `certificates` (cert.pem, key.pem), its debug output in a
// log the test reads. It sends one datagram per system call, as a network carries them: on the
// loopback device several datagrams sent at once would reach the capture as one. Given a private
// network, it runs on that network's own loopback device.
class Http3Server {
 public:
  Http3Server(std::string root, std::string certificates, int port, std::vector<std::string> options = {},
              const PrivateNetwork* network = nullptr);
  Http3Server(const Http3Server&) = delete;
  Http3Server& operator=(const Http3Server&) = delete;

  // Whether the server is up and bound to its port.
  bool running() const { return running_; }
  int port() const { return port_; }
  // A new server process in place of the old one, which forgets the sessions it gave out.
  bool restart();
  // The debug output of every process so far.
  std::string log() const;
  std::vector<ServedRequest> requests() const { return requestsInServerLog(log()); }
  // Whether the server has received requests for all of `paths` within `timeout`.
  bool waitUntilServed(const std::vector<std::string>& paths, std::chrono::milliseconds timeout) const;

 private:
  bool start();
  // Whether the server's process has bound its UDP port, in the network it runs in.
  bool listening(std::chrono::milliseconds timeout) const;

  std::string root_;
  std::string certificates_;
  int port_;
  std::vector<std::string> options_;
  const PrivateNetwork* network_;
  test::TempFolder logs_;
  int runs_ = 0;
  std::unique_ptr<ChildProcess> process_;
  bool running_ = false;
};

// Whether a UDP socket is bound to the loopback port, within `timeout`.
bool waitForUdpListener(int port, std::chrono::milliseconds timeout);

// tcpdump on the loopback device writing what `filter` passes to `file`, from the moment the
// object is made until stop().
class LoopbackCapture {
 public:
  LoopbackCapture(const std::string& file, const std::string& filter);
  bool started() const { return started_; }
  void stop();

 private:
  std::unique_ptr<ChildProcess> tcpdump_;
  bool started_ = false;
};

// A path between a client and a server that reorders and loses datagrams: a relay on a loopback
// port of its own that forwards each datagram between the client and the server, holds back about
// a quarter of them until the next one in the same direction has gone by, and drops every
// seventh. What it drops on its way to the server never reaches a capture of the server's port;
// what it drops on its way back does. The choices follow a fixed seed in each direction.
class ShufflingRelay {
 public:
  explicit ShufflingRelay(int serverPort);
  ShufflingRelay(const ShufflingRelay&) = delete;
  ShufflingRelay& operator=(const ShufflingRelay&) = delete;
  ~ShufflingRelay();

  bool running() const { return port_ > 0; }
  // Where the client sends its datagrams.
  int port() const { return port_; }
  int dropped() const { return dropped_; }
  int heldBack() const { return heldBack_; }

 private:
  struct Direction;
  void run();

  int clientSide_ = -1;
  int serverSide_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> dropped_ = 0;
  std::atomic<int> heldBack_ = 0;
  std::thread thread_;
};

}  // namespace quillix::peers
