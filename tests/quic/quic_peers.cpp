/*
 * Runs the network peers for QUIC tests: an HTTP/3 server child process whose debug log is parsed
 * for the requests it received, a tcpdump capture of the loopback device, and a UDP relay that
 * drops and reorders datagrams between a client and a server. Readiness is found by polling. For
 * the server, that means its port appearing in a /proc UDP table, and when it runs in a private
 * network, first its process leaving the test's network namespace. For the capture, it means the
 * file header appearing. The relay binds a client-facing socket and connects a server-facing one,
 * then a thread forwards between them until the destructor sets stopping_ and joins it.
 */
#include "tests/quic/quic_peers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>

namespace quillix::peers {
namespace {

using namespace std::chrono_literals;

// The relay drops every seventh datagram of each direction.
constexpr int DropEvery = 7;
// A stream's key is this prefix up to the next space, such as "http: stream 0x8".
constexpr const char* StreamPrefix = "http: stream ";

// Port 0 lets bind pick a free port.
sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The local ports of the UDP sockets in a table such as /proc/net/udp, whose lines name them as
// "0100007F:115C" (address and port in hexadecimal) after the line's number.
std::vector<int> boundUdpPorts(const std::string& table) {
  // Each call reads the whole table afresh, so repeated calls see new bindings.
  std::istringstream lines(test::readFile(table));
  std::vector<int> ports;
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream columns(line);
    std::string number;
    std::string local;
    columns >> number >> local;
    const size_t colon = local.find(':');
    // The port is the hex after the colon, so "0100007F:115C" gives 0x115C = 4444; lines without a
    // colon are skipped.
    if (colon != std::string::npos) ports.push_back(std::stoi(local.substr(colon + 1), nullptr, 16));
  }
  return ports;
}

// Whether the UDP table `table` names `port` before `deadline`.
bool waitForPortInTable(const std::string& table, int port, std::chrono::steady_clock::time_point deadline) {
  // Rereads the table every 10 ms. Because the check runs before the deadline test, a port that is
  // already bound returns true even past the deadline.
  for (std::vector<int> ports = boundUdpPorts(table); std::ranges::find(ports, port) == ports.end();
       ports = boundUdpPorts(table)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string networkNamespaceOf(const std::string& process) {
  std::error_code error;
  // With the error_code overload, a failed read yields an empty path, hence an empty string,
  // instead of throwing.
  return std::filesystem::read_symlink("/proc/" + process + "/ns/net", error).string();
}

}  // namespace

std::string ServedRequest::field(const std::string& name) const {
  std::string joined;
  for (const auto& [fieldName, value] : fields) {
    // Two fields "a=1" and "b=2" give "a=1; b=2", because the separator goes in only before the
    // second and later values.
    if (fieldName == name) joined += (joined.empty() ? "" : "; ") + value;
  }
  return joined;
}

std::vector<ServedRequest> requestsInServerLog(const std::string& log) {
  // Requests on the connections of several clients may interleave; each stream's fields come
  // between its own start and end lines.
  std::map<std::string, ServedRequest> open;
  std::vector<ServedRequest> served;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(StreamPrefix)) continue;
    // Finds the space after the stream's ID; the key kept includes the prefix.
    const size_t streamEnd = line.find(' ', std::string_view(StreamPrefix).size());
    if (streamEnd == std::string::npos) continue;
    const std::string stream = line.substr(0, streamEnd);
    const std::string event = line.substr(streamEnd + 1);
    if (event == "request headers started") {
      // A new start line for a stream drops any fields gathered before it without an end line.
      open[stream] = {};
    } else if (event == "headers ended" && open.contains(stream)) {
      // Only requests whose headers ended are returned, in the order they ended; a stream still
      // open when the log ends is left out.
      served.push_back(std::move(open[stream]));
      open.erase(stream);
    } else if (event.starts_with('[') && event.ends_with(']') && open.contains(stream)) {
      // A pseudo-header field's name begins with a colon of its own: "[:path: /a.mp4]".
      const size_t separator = event.find(": ", 2);
      if (separator == std::string::npos) continue;
      // For "[:path: /a.mp4]", 15 characters long, the separator is at 6. The name is the 5
      // characters from index 1, ":path", and the value is the 6 characters from index 8,
      // "/a.mp4", leaving off the closing bracket.
      open[stream].fields.emplace_back(event.substr(1, separator - 1),
                                       event.substr(separator + 2, event.size() - separator - 3));
    }
  }
  return served;
}

bool waitForUdpListener(int port, std::chrono::milliseconds timeout) {
  // Reads the test's own namespace table only.
  return waitForPortInTable("/proc/net/udp", port, std::chrono::steady_clock::now() + timeout);
}

Http3Server::Http3Server(std::string root, std::string certificates, int port, std::vector<std::string> options,
                         const PrivateNetwork* network)
    : root_(std::move(root)),
      certificates_(std::move(certificates)),
      port_(port),
      options_(std::move(options)),
      network_(network) {
  // The server starts at once; running() reports whether it came up.
  running_ = start();
}

bool Http3Server::start() {
  // The server writes its debug output to stderr, which the log file takes.
  std::vector<std::string> argv = {"sh",
                                   "-c",
                                   "exec gtlsserver \"$@\" 2>\"$LOG\"",
                                   "gtlsserver",
                                   "--max-gso-dgrams=1",
                                   "--no-quic-dump",
                                   "--no-http-dump",
                                   "-d",
                                   root_};
  argv.insert(argv.end(), options_.begin(), options_.end());
  // The positional arguments come after every option: address, port, key file, certificate file.
  argv.insert(argv.end(),
              {"127.0.0.1", std::to_string(port_), certificates_ + "/key.pem", certificates_ + "/cert.pem"});
  if (network_ != nullptr) argv = network_->inside(std::move(argv));
  // Each run logs to its own server-N.log, N counting from 0, so a restart keeps the earlier logs
  // for log(). sh takes "gtlsserver" as $0 and the rest as "$@", and exec turns the started shell
  // into the server.
  process_ = std::make_unique<ChildProcess>(
      ChildProcess::Options{argv, {{"LOG", logs_ / ("server-" + std::to_string(runs_++) + ".log")}}, "", false});
  // Allows the new process up to 10 seconds to bind its port.
  return process_->started() && listening(10s);
}

bool Http3Server::listening(std::chrono::milliseconds timeout) const {
  if (network_ == nullptr) return waitForUdpListener(port_, timeout);
  // The process enters the private network before it turns into the server; until then its UDP
  // table is the test's own.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string process = std::to_string(process_->pid());
  const std::string ours = networkNamespaceOf("self");
  // An empty namespace, which a failed read gives, counts as not moved yet.
  for (std::string theirs = networkNamespaceOf(process); theirs.empty() || theirs == ours;
       theirs = networkNamespaceOf(process)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  // The process's own UDP table, in its own namespace, gets what is left of the same deadline.
  return waitForPortInTable("/proc/" + process + "/net/udp", port_, deadline);
}

bool Http3Server::restart() {
  // The old process stops before the new one starts on the same port.
  process_->stop();
  running_ = start();
  return running_;
}

std::string Http3Server::log() const {
  std::string all;
  // Concatenates every run's log in run order.
  for (int run = 0; run < runs_; ++run) all += test::readFile(logs_ / ("server-" + std::to_string(run) + ".log"));
  return all;
}

bool Http3Server::waitUntilServed(const std::vector<std::string>& paths, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reparses the whole log on each check. A path counts once any finished request has it as
  // ":path", and an empty path list is served at once.
  const auto served = [&] {
    const std::vector<ServedRequest> requests = this->requests();
    return std::ranges::all_of(paths, [&](const std::string& path) {
      return std::ranges::any_of(requests,
                                 [&](const ServedRequest& request) { return request.field(":path") == path; });
    });
  };
  while (!served()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

LoopbackCapture::LoopbackCapture(const std::string& file, const std::string& filter) {
  tcpdump_ = std::make_unique<ChildProcess>(ChildProcess::Options{
      {"tcpdump", "-i", "lo", "--immediate-mode", "-U", "-n", "-s", "0", "-B", "65536", "-w", file, filter},
      {},
      "",
      false});
  if (!tcpdump_->started()) return;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // 24 bytes is the pcap file header tcpdump writes before any packet. If it does not appear
  // within 10 seconds, started() stays false.
  while (test::readFile(file).size() < 24) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(300ms);  // the filter is in place once the file header is written
  started_ = true;
}

void LoopbackCapture::stop() {
  std::this_thread::sleep_for(300ms);  // the last packets reach the file
  tcpdump_->stop();
}

// The datagram one direction holds back, and how it sends.
// Each direction draws from a generator of its own and counts its own datagrams, so that the
// fate of the client's n-th datagram does not hang on how the two directions interleave.
struct ShufflingRelay::Direction {
  // Sends one datagram onward in this direction.
  std::function<void(const std::string&)> send;
  // At most one datagram waits here; it goes right after the next one that passes, or when the
  // relay falls idle.
  std::optional<std::string> held;
  // Every direction starts from the same fixed seed, so a run repeats its choices.
  std::mt19937 random{20};
  // Counts every datagram seen in this direction, dropped ones included.
  int count = 0;
};

ShufflingRelay::ShufflingRelay(int serverPort) {
  clientSide_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // serverSide_ is connected to the server, so send and recv on it deal only with the server's
  // port.
  serverSide_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any = loopbackAddress(0);
  const sockaddr_in server = loopbackAddress(serverPort);
  socklen_t length = sizeof any;
  // getsockname reads back the port bind chose. On any failure port_ stays 0, so running() is
  // false and no thread starts.
  if (bind(clientSide_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      getsockname(clientSide_, reinterpret_cast<sockaddr*>(&any), &length) != 0 ||
      connect(serverSide_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    return;
  }
  port_ = ntohs(any.sin_port);
  thread_ = std::thread([this] { run(); });
}

ShufflingRelay::~ShufflingRelay() {
  // run() rechecks stopping_ after each poll, which waits at most 20 ms, so the join follows soon
  // after.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  close(clientSide_);
  close(serverSide_);
}

void ShufflingRelay::run() {
  sockaddr_in client{};
  // Until the client has sent something, datagrams from the server have nowhere to go and are
  // discarded without being counted.
  bool clientKnown = false;
  Direction toServer{[this](const std::string& datagram) { send(serverSide_, datagram.data(), datagram.size(), 0); },
                     std::nullopt};
  // Captures client by reference, so replies go to the address of the client's latest datagram.
  Direction toClient{[&](const std::string& datagram) {
                       sendto(clientSide_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&client),
                              sizeof client);
                     },
                     std::nullopt};
  std::uniform_int_distribution<int> percent(0, 99);
  const auto pass = [&](Direction& direction, std::string datagram) {
    // Counts 6, 13, 20 and so on drop, which are the 7th, 14th and 21st datagrams.
    const bool drop = direction.count++ % DropEvery == DropEvery - 1;
    // A number is drawn for every datagram, dropped ones too, so a datagram's index alone fixes
    // its draw.
    const int draw = percent(direction.random);
    if (drop) {
      ++dropped_;
    } else if (draw < 25 && !direction.held) {
      direction.held = std::move(datagram);
      ++heldBack_;
    } else {
      // Otherwise the datagram goes, then any held one after it: with A held, B passing sends B
      // and then A.
      direction.send(datagram);
      if (direction.held) direction.send(*direction.held);
      direction.held.reset();
    }
  };
  // 65536 bytes holds any UDP payload.
  std::string buffer(65536, '\0');
  while (!stopping_) {
    pollfd sockets[2] = {{clientSide_, POLLIN, 0}, {serverSide_, POLLIN, 0}};
    // A 20 ms timeout or a poll error both flush what is held.
    if (poll(sockets, 2, 20) <= 0) {
      // Nothing came by for a while: what was held back goes now, late.
      for (Direction* direction : {&toServer, &toClient}) {
        if (direction->held) direction->send(*direction->held);
        direction->held.reset();
      }
      continue;
    }
    if (sockets[0].revents & POLLIN) {
      socklen_t length = sizeof client;
      const ssize_t size =
          recvfrom(clientSide_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&client), &length);
      clientKnown = true;
      // substr copies only the bytes received.
      if (size >= 0) pass(toServer, buffer.substr(0, static_cast<size_t>(size)));
    }
    if (sockets[1].revents & POLLIN) {
      const ssize_t size = recv(serverSide_, buffer.data(), buffer.size(), 0);
      if (size >= 0 && clientKnown) pass(toClient, buffer.substr(0, static_cast<size_t>(size)));
    }
  }
}

}  // namespace quillix::peers
