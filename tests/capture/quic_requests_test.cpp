#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture/quic_connections.h"
#include "capture/tls_flows.h"
#include "platform/sys/time_service.h"
#include "tests/capture/frame_builder.h"
#include "tests/quic/quic_writer.h"

namespace quillix {
namespace {

using test::ConnectionShape;
using test::ConnectionWriter;
using test::Http3Client;
using test::Level;
using test::Packet;

constexpr uint32_t ClientAddress = 0x0A000001;  // 10.0.0.1
constexpr uint32_t ServerAddress = 0x0A000002;
constexpr uint16_t ServerPort = 443;
constexpr uint16_t ClientPort = 50000;
constexpr int64_t PastTheWaitMs = 11'000;  // packets wait at most 10 s for their secret
constexpr double TimeSpeedUp = 20;

const test::HeaderList PageFields = {
    {"user-agent", "Player/2"}, {"referer", "https://page.example/watch"}, {"cookie", "id=7"}, {"cookie", "hd=1"}};

std::vector<ParsedRequest>& recorded() {
  static std::vector<ParsedRequest> requests;
  return requests;
}
void record(const ParsedRequest& request) { recorded().push_back(request); }

// One thing the capture goes through: a datagram as the device hears it (cut to `snapLength`
// bytes of its frame when not zero), the key log growing, or time passing.
struct Step {
  enum class Kind : uint8_t { Datagram, KeyLog, Wait };
  Kind kind = Kind::Datagram;
  bool fromClient = true;
  uint16_t clientPort = ClientPort;
  std::string bytes{};
  size_t snapLength = 0;
  int64_t waitMs = 0;
};
using Script = std::vector<Step>;

void append(Script& script, const Script& more) { script.insert(script.end(), more.begin(), more.end()); }

Step keyLogStep(std::string text) { return {.kind = Step::Kind::KeyLog, .bytes = std::move(text)}; }
Step waitStep(int64_t milliseconds) { return {.kind = Step::Kind::Wait, .waitMs = milliseconds}; }

// What the connections' counts must have moved by. A connection seen and not read is one whose
// key never came.
struct Counts {
  uint64_t seen = 0;
  uint64_t read = 0;
  uint64_t otherVersion = 0;
};

Counts countsNow() {
  const TlsStatistics& statistics = tlsStatistics();
  return {statistics.quicConnections.load(), statistics.quicRead.load(), statistics.quicOtherVersion.load()};
}

struct Scenario {
  Script steps{};
  std::vector<std::string> requests;  // the paths that must be handed on, each as often as named
  std::optional<Counts> counts{};
  QuicLimits limits{};
  std::optional<size_t> connectionsAtMost{};
  std::optional<size_t> memoryAtMost{};
};

// One client connection as the tests play it: its packets, its HTTP/3 streams and its port.
class Client {
 public:
  explicit Client(ConnectionShape shape = {}, uint16_t port = ClientPort) : writer_(std::move(shape)), port_(port) {}

  ConnectionWriter& writer() { return writer_; }
  Http3Client& http() { return http_; }

  Step send(const std::vector<Packet>& packets) { return sent(writer_.clientDatagram(packets)); }
  Step sent(std::string datagram) const { return {.clientPort = port_, .bytes = std::move(datagram)}; }
  Step answered(std::string datagram) const {
    return {.fromClient = false, .clientPort = port_, .bytes = std::move(datagram)};
  }
  Step keys() const { return keyLogStep(writer_.keyLog()); }

  // The hello in `parts` datagrams, the server's answer, and the client's Finished coalesced with
  // the opening of its control stream.
  Script handshake(size_t parts = 1, bool scrambled = false) {
    Script script;
    for (std::string& initial : writer_.clientInitials(parts, scrambled)) script.push_back(sent(std::move(initial)));
    script.push_back(answered(writer_.serverHelloDatagram()));
    script.push_back(send({writer_.clientFinished(), {Level::OneRtt, http_.controlStream()}}));
    return script;
  }

  // A GET for `path` on the next request stream, with the encoder instructions it needs.
  Http3Client::Request get(std::string_view path) {
    return http_.get(test::getHeaders("media.example", path, PageFields));
  }
  static std::string framesOf(const Http3Client::Request& request) {
    return request.encoderFrame + request.streamFrame;
  }

  Step oneRtt(std::string frames) { return send({{Level::OneRtt, std::move(frames)}}); }
  Step getStep(std::string_view path) { return oneRtt(framesOf(get(path))); }

  // The server's answer on a request stream, sealed with its own keys.
  Step response(uint64_t streamId) {
    const std::string headers = test::http3Frame(0x01, std::string("\x00\x00\xd9", 3));  // :status 200
    return answered(writer_.serverDatagram(
        {{Level::OneRtt,
          test::ackFrame(3) + test::streamFrame(streamId, 0, headers + test::http3Frame(0x00, "data"))}}));
  }

 private:
  ConnectionWriter writer_;
  Http3Client http_;
  uint16_t port_;
};

// The connection plays its handshake, asks for /v/one.mp4 and /v/two.mp4 (the second from the
// dynamic table the first filled) and hears the server answer.
Scenario plainConnection(uint32_t version, uint16_t suite) {
  Client client({.version = version, .cipherSuite = suite});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/one.mp4", "/v/two.mp4"}, .counts = Counts{1, 1, 0}};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/one.mp4"));
  scenario.steps.push_back(client.response(0));
  scenario.steps.push_back(client.getStep("/v/two.mp4"));
  return scenario;
}

Scenario keyNeverComes() {
  Client client;
  Scenario scenario{.requests = {}, .counts = Counts{1, 0, 0}};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/one.mp4"));
  scenario.steps.push_back(waitStep(PastTheWaitMs));
  scenario.steps.push_back(client.oneRtt(test::pingFrame()));
  scenario.steps.push_back(client.keys());  // too late: the connection was given up
  scenario.steps.push_back(client.getStep("/v/two.mp4"));
  return scenario;
}

Scenario keyComesLate() {
  Client client({.version = quic::Version2, .cipherSuite = 0x1303});
  Scenario scenario{.requests = {"/v/one.mp4", "/v/two.mp4"}, .counts = Counts{1, 1, 0}};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/one.mp4"));
  scenario.steps.push_back(client.getStep("/v/two.mp4"));
  scenario.steps.push_back(waitStep(2'000));
  scenario.steps.push_back(client.keys());
  scenario.steps.push_back(client.oneRtt(test::pingFrame()));
  return scenario;
}

// Two key updates; a packet of the first phase comes after the second phase's first packet.
Scenario keyUpdate(uint32_t version) {
  Client client({.version = version, .cipherSuite = 0x1302});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4", "/v/4.mp4"}};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  const Step oldPhase = client.getStep("/v/2.mp4");
  client.writer().updateClientKeys();
  scenario.steps.push_back(client.getStep("/v/3.mp4"));
  scenario.steps.push_back(oldPhase);
  client.writer().updateClientKeys();
  scenario.steps.push_back(client.getStep("/v/4.mp4"));
  return scenario;
}

// The client resumes with early data: its first request goes in 0-RTT, coalesced with its
// Initial. When the server refuses it, the client sends the same streams again under 1-RTT.
Scenario earlyData(bool refused) {
  Client client({.cipherSuite = 0x1301, .offerEarlyData = true});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/one.mp4", "/v/two.mp4"}, .counts = Counts{1, 1, 0}};
  const std::string earlyFrames = client.http().controlStream() + Client::framesOf(client.get("/v/one.mp4"));
  const std::vector<Packet> hello = client.writer().clientHelloPackets();
  scenario.steps.push_back(client.send({hello[0], {Level::ZeroRtt, earlyFrames}}));
  scenario.steps.push_back(client.answered(client.writer().serverHelloDatagram()));
  std::vector<Packet> finished = {client.writer().clientFinished()};
  if (refused) finished.push_back({Level::OneRtt, earlyFrames});
  scenario.steps.push_back(client.send(finished));
  scenario.steps.push_back(client.getStep("/v/two.mp4"));
  return scenario;
}

// The server asks for a retry: the client's second Initial goes to the server's new ID with its
// token, and both sides' Initial keys come from that ID.
Scenario retry(uint32_t version) {
  Client client({.version = version});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/one.mp4"}, .counts = Counts{1, 1, 0}};
  scenario.steps.push_back(client.sent(client.writer().clientInitials()[0]));
  scenario.steps.push_back(client.answered(
      client.writer().retry(std::string("\x7e\x7e\x01\x02\x03\x04\x05\x06", 8), "a token the server can check")));
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/one.mp4"));
  return scenario;
}

// A hello over two datagrams in scrambled pieces, the second datagram heard first; requests in
// reverse order, the encoder stream's later bytes before its first.
Scenario reordered() {
  Client client({.keyShareBytes = 1216});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4"}};
  Script handshake = client.handshake(2, true);
  std::swap(handshake[0], handshake[1]);
  append(scenario.steps, handshake);
  Script gets = {client.getStep("/v/1.mp4"), client.getStep("/v/2.mp4"), client.getStep("/v/3.mp4")};
  scenario.steps.insert(scenario.steps.end(), gets.rbegin(), gets.rend());
  return scenario;
}

Scenario duplicated() {
  Client client;
  Scenario scenario{.requests = {"/v/1.mp4", "/v/2.mp4"}, .counts = Counts{1, 1, 0}};
  Script once = {client.keys()};
  append(once, client.handshake());
  once.push_back(client.getStep("/v/1.mp4"));
  once.push_back(client.getStep("/v/2.mp4"));
  for (const Step& step : once) {
    scenario.steps.push_back(step);
    scenario.steps.push_back(step);
  }
  return scenario;
}

// The packet of /v/2.mp4's request stream is never heard; /v/4.mp4's is lost and sent again in a
// later packet. The encoder instructions travel apart from the requests, and arrive.
Scenario lost() {
  Client client;
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/3.mp4", "/v/4.mp4"}};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  const Http3Client::Request second = client.get("/v/2.mp4");
  scenario.steps.push_back(client.oneRtt(second.encoderFrame));
  static_cast<void>(client.oneRtt(second.streamFrame));  // lost
  scenario.steps.push_back(client.getStep("/v/3.mp4"));
  const Http3Client::Request fourth = client.get("/v/4.mp4");
  scenario.steps.push_back(client.oneRtt(fourth.encoderFrame));
  static_cast<void>(client.oneRtt(fourth.streamFrame));  // lost, then sent again
  scenario.steps.push_back(client.oneRtt(test::pingFrame() + fourth.streamFrame));
  return scenario;
}

// Initial, Handshake and 1-RTT packets in one client datagram, and Handshake with 1-RTT.
Scenario coalesced() {
  Client client({.version = quic::Version2});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4"}};
  scenario.steps.push_back(client.sent(client.writer().clientInitials()[0]));
  scenario.steps.push_back(client.answered(client.writer().serverHelloDatagram()));
  scenario.steps.push_back(
      client.send({{Level::Initial, test::ackFrame(0)},
                   client.writer().clientFinished(),
                   {Level::OneRtt, client.http().controlStream() + Client::framesOf(client.get("/v/1.mp4"))}}));
  scenario.steps.push_back(
      client.send({{Level::Handshake, test::ackFrame(0)}, {Level::OneRtt, Client::framesOf(client.get("/v/2.mp4"))}}));
  return scenario;
}

// A client that hands the kernel several datagrams at once shows, in a capture taken on its own
// host, as one datagram holding them back to back, each as long as the first but the last.
Scenario segmentTrain() {
  Client client;
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4"}};
  append(scenario.steps, client.handshake());
  std::vector<std::string> frames;
  for (const char* path : {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4"}) frames.push_back(Client::framesOf(client.get(path)));
  const size_t segmentFrames = std::ranges::max(frames, {}, &std::string::size).size() + 40;
  std::string train;
  for (size_t i = 0; i < frames.size(); ++i) {
    const size_t padding = i + 1 < frames.size() ? segmentFrames - frames[i].size() : 0;
    train += client.writer().clientDatagram({{Level::OneRtt, frames[i] + test::paddingFrames(padding)}});
  }
  scenario.steps.push_back(client.sent(train));
  return scenario;
}

ConnectionShape secondShape(uint8_t seed) {
  return {.seed = seed,
          .originalDestinationId = std::string(8, static_cast<char>(seed)),
          .clientId = std::string(4, static_cast<char>(0x40 + seed)),
          .serverId = std::string(8, static_cast<char>(0x80 + seed))};
}

// The same client opens a second connection from another port while the first goes on.
Scenario secondConnection() {
  Client first;
  Client second(secondShape(2), ClientPort + 1);
  Scenario scenario{.steps = {first.keys(), second.keys()},
                    .requests = {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4"},
                    .counts = Counts{2, 2, 0}};
  append(scenario.steps, first.handshake());
  append(scenario.steps, second.handshake());
  scenario.steps.push_back(second.getStep("/v/2.mp4"));
  scenario.steps.push_back(first.getStep("/v/1.mp4"));
  scenario.steps.push_back(second.getStep("/v/3.mp4"));
  return scenario;
}

// A connection ends, by the client's CONNECTION_CLOSE or by going quiet (which browsers end
// without a word), and the client opens the next one from the same port.
Scenario samePortsAfter(bool closed) {
  Client first;
  Client next(secondShape(3));
  Scenario scenario{
      .steps = {first.keys(), next.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4"}, .counts = Counts{2, 2, 0}};
  append(scenario.steps, first.handshake());
  scenario.steps.push_back(first.getStep("/v/1.mp4"));
  scenario.steps.push_back(closed ? first.oneRtt(std::string("\x1c\x00\x00\x00", 4))  // CONNECTION_CLOSE
                                  : waitStep(31'000));
  append(scenario.steps, next.handshake());
  scenario.steps.push_back(next.getStep("/v/2.mp4"));
  return scenario;
}

Scenario encoderAfterRequests() {
  Client client;
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4"}};
  append(scenario.steps, client.handshake());
  const Http3Client::Request first = client.get("/v/1.mp4");
  const Http3Client::Request second = client.get("/v/2.mp4");
  scenario.steps.push_back(client.oneRtt(first.streamFrame + second.streamFrame));
  scenario.steps.push_back(client.oneRtt(test::pingFrame()));
  scenario.steps.push_back(client.oneRtt(first.encoderFrame + second.encoderFrame));
  return scenario;
}

// The capture keeps 200 bytes of each frame: the cut Initial and request are heard again whole
// when the client sends them again.
Scenario cutBySnapLength() {
  Client client;
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4"}};
  Step cutInitial = client.sent(client.writer().clientInitials()[0]);
  cutInitial.snapLength = 200;
  scenario.steps.push_back(cutInitial);
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  const std::string frames = Client::framesOf(client.get("/v/2.mp4")) + test::paddingFrames(400);
  Step cut = client.oneRtt(frames);
  cut.snapLength = 200;
  scenario.steps.push_back(cut);
  scenario.steps.push_back(client.oneRtt(frames));
  return scenario;
}

// Everything the server sends looks like a client's packets: its padded Initial, a long-header
// Initial alone, and 1-RTT packets whose STREAM frames carry HTTP/3 requests on the streams a
// client opens. None is a connection or a request of its own.
Scenario serverPacketsLikeClients() {
  Client client({.clientId = std::string(8, '\x33')});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4"}, .counts = Counts{1, 1, 0}};
  scenario.steps.push_back(client.sent(client.writer().clientInitials()[0]));
  scenario.steps.push_back(
      client.answered(client.writer().serverDatagram({{Level::Initial, test::paddingFrames(1160)}})));
  append(scenario.steps, client.handshake());
  Http3Client lookalike;
  const std::string requestLike =
      lookalike.controlStream() + Client::framesOf(lookalike.get(test::getHeaders("media.example", "/server.mp4")));
  scenario.steps.push_back(client.answered(client.writer().serverDatagram({{Level::OneRtt, requestLike}})));
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  return scenario;
}

// ---- Outsiders: hosts that learnt a connection's addresses, ports and IDs from its Initials

// Another host sends a ClientHello with the random of the person's connection, read from its
// Initial, and answers it itself, so that its connection waits for the same secrets before the
// key log has them. It never sends a packet that opens with them: the person's connection gets
// them all the same.
Scenario strangerWithTheSameRandom() {
  Client client;
  Client stranger(secondShape(client.writer().shape().seed), 40000);
  Scenario scenario{.requests = {"/v/1.mp4"}, .counts = Counts{2, 1, 0}};
  scenario.steps.push_back(stranger.sent(stranger.writer().clientInitials()[0]));
  scenario.steps.push_back(stranger.answered(stranger.writer().serverHelloDatagram()));
  scenario.steps.push_back(client.keys());
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  return scenario;
}

// A long header from the server's address and port whose payload opens with no key, and whose
// source ID is of another length than the server's.
std::string madeUpServerHandshake(const ConnectionShape& shape) {
  std::string datagram("\xe0\x00\x00\x00\x01", 5);
  datagram += static_cast<char>(shape.clientId.size()) + shape.clientId;
  datagram +=
      "\x03"
      "abc"
      "\x40\x40";
  datagram += std::string(64, '\x5a');
  return datagram;
}

// Forgeries from the server's address and port: a Handshake packet that opens with no key before
// the client's first 1-RTT packet, a Retry and, once the connection is read, a server Initial
// that opens (its keys come from the client's first ID, which anyone hears) naming another
// server ID. The client's short headers are still read with the server's own ID.
Scenario forgedServerIds() {
  Client client;
  ConnectionWriter forger({.serverId = std::string("\x0f\x0e\x0d", 3)});
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4"}, .counts = Counts{1, 1, 0}};
  Script handshake = client.handshake();
  handshake.insert(handshake.end() - 1, client.answered(madeUpServerHandshake(client.writer().shape())));
  append(scenario.steps, handshake);
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  scenario.steps.push_back(client.answered(forger.serverHelloDatagram()));
  scenario.steps.push_back(client.answered(forger.retry(std::string("\x7e\x7e", 2), "token")));
  scenario.steps.push_back(client.getStep("/v/2.mp4"));
  return scenario;
}

// A host that forges the client's address and port sends the Initial of a new connection while
// the person's connection is read and open: the person's connection goes on.
Scenario strangerOnTheSamePorts() {
  Client client;
  ConnectionWriter stranger(secondShape(4));
  Scenario scenario{.steps = {client.keys()}, .requests = {"/v/1.mp4", "/v/2.mp4"}, .counts = Counts{1, 1, 0}};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  scenario.steps.push_back(client.sent(stranger.clientInitials()[0]));
  scenario.steps.push_back(client.getStep("/v/2.mp4"));
  return scenario;
}

// ---- Bounds

// `count` clients on ports of their own, whose keys and handshakes the scenario plays.
std::vector<std::unique_ptr<Client>> connectedClients(uint8_t count, Scenario& scenario) {
  std::vector<std::unique_ptr<Client>> clients;
  for (uint8_t seed = 1; seed <= count; ++seed) {
    clients.push_back(std::make_unique<Client>(secondShape(seed), static_cast<uint16_t>(ClientPort + seed)));
    scenario.steps.push_back(clients.back()->keys());
    append(scenario.steps, clients.back()->handshake());
  }
  return clients;
}

Scenario moreConnectionsThanFollowed() {
  Scenario scenario{.requests = {"/v/3.mp4", "/v/4.mp4", "/v/5.mp4", "/v/6.mp4"},
                    .limits = {.maxConnections = 4},
                    .connectionsAtMost = 4};
  const std::vector<std::unique_ptr<Client>> clients = connectedClients(6, scenario);
  for (size_t at = 0; at < clients.size(); ++at) {
    scenario.steps.push_back(clients[at]->getStep("/v/" + std::to_string(at + 1) + ".mp4"));
  }
  return scenario;
}

// An Initial with a well-formed header whose payload opens with no key.
std::string madeUpInitial(uint32_t seed) {
  std::string datagram("\xc3\x00\x00\x00\x01\x08", 6);
  for (int i = 0; i < 8; ++i) datagram.push_back(static_cast<char>(seed >> (i % 4 * 8)));
  datagram += std::string("\x00\x00\x44\x9e", 4);
  while (datagram.size() < 1200) datagram.push_back(static_cast<char>(seed * 31 + datagram.size()));
  return datagram;
}

// Thousands of Initials that open with no key come between a connection's requests; thousands of
// well-formed ones before a new connection.
Scenario floodOfInitials() {
  Client client;
  Client after(secondShape(9), 40000);
  Scenario scenario{.steps = {client.keys(), after.keys()},
                    .requests = {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4"},
                    .limits = {.maxConnections = 16},
                    .connectionsAtMost = 16,
                    .memoryAtMost = 4 * 1024 * 1024};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  for (uint32_t at = 0; at < 3000; ++at) {
    scenario.steps.push_back({.clientPort = static_cast<uint16_t>(1000 + at), .bytes = madeUpInitial(at)});
  }
  scenario.steps.push_back(client.getStep("/v/2.mp4"));
  for (uint16_t at = 20; at < 220; ++at) {
    ConnectionWriter stranger(secondShape(static_cast<uint8_t>(at)));
    scenario.steps.push_back({.clientPort = static_cast<uint16_t>(5000 + at), .bytes = stranger.clientInitials()[0]});
  }
  append(scenario.steps, after.handshake());
  scenario.steps.push_back(after.getStep("/v/3.mp4"));
  return scenario;
}

// The table of connections is full when Initials that open with no key come: none of them takes
// a followed connection's place.
Scenario madeUpInitialsWhenFull() {
  Scenario scenario{.requests = {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4", "/v/4.mp4"},
                    .limits = {.maxConnections = 4},
                    .connectionsAtMost = 4};
  const std::vector<std::unique_ptr<Client>> clients = connectedClients(4, scenario);
  for (uint32_t at = 0; at < 50; ++at) {
    scenario.steps.push_back({.clientPort = static_cast<uint16_t>(1000 + at), .bytes = madeUpInitial(at)});
  }
  for (size_t at = 0; at < clients.size(); ++at) {
    scenario.steps.push_back(clients[at]->getStep("/v/" + std::to_string(at + 1) + ".mp4"));
  }
  return scenario;
}

// A connection whose key does not come sends far more than may wait for it: it is given up, and
// what it held is let go.
Scenario waitingBeyondTheBound() {
  Client client;
  Scenario scenario{.requests = {}, .counts = Counts{1, 0, 0}, .memoryAtMost = 1024 * 1024};
  append(scenario.steps, client.handshake());
  scenario.steps.push_back(client.getStep("/v/1.mp4"));
  for (int packet = 0; packet < 4000; ++packet) {
    scenario.steps.push_back(client.oneRtt(test::streamFrame(0, 0, "") + test::paddingFrames(1100)));
  }
  scenario.steps.push_back(client.keys());
  scenario.steps.push_back(client.oneRtt(test::pingFrame()));
  return scenario;
}

// A connection of a version that is not read is counted as such.
Scenario unsupportedVersion() {
  Client client;
  std::string initial = madeUpInitial(7);
  initial.replace(1, 4, std::string("\xff\x00\x00\x1d", 4));
  return {.steps = {client.keys(), client.sent(initial)}, .requests = {}, .counts = Counts{0, 0, 1}};
}

struct Case {
  const char* name;
  std::function<Scenario()> scenario;
};

void PrintTo(const Case& tested, std::ostream* out) { *out << tested.name; }

const Case Cases[] = {
    {"Version1Aes128", [] { return plainConnection(quic::Version1, 0x1301); }},
    {"Version1Aes256", [] { return plainConnection(quic::Version1, 0x1302); }},
    {"Version1ChaCha20", [] { return plainConnection(quic::Version1, 0x1303); }},
    {"Version2Aes128", [] { return plainConnection(quic::Version2, 0x1301); }},
    {"Version2Aes256", [] { return plainConnection(quic::Version2, 0x1302); }},
    {"Version2ChaCha20", [] { return plainConnection(quic::Version2, 0x1303); }},
    {"KeyNeverComes", keyNeverComes},
    {"KeyComesLate", keyComesLate},
    {"KeyUpdateVersion1", [] { return keyUpdate(quic::Version1); }},
    {"KeyUpdateVersion2", [] { return keyUpdate(quic::Version2); }},
    {"EarlyDataTaken", [] { return earlyData(false); }},
    {"EarlyDataRefused", [] { return earlyData(true); }},
    {"RetryVersion1", [] { return retry(quic::Version1); }},
    {"RetryVersion2", [] { return retry(quic::Version2); }},
    {"Reordered", reordered},
    {"Duplicated", duplicated},
    {"Lost", lost},
    {"Coalesced", coalesced},
    {"SegmentTrain", segmentTrain},
    {"SecondConnection", secondConnection},
    {"SamePortsAfterTheEnd", [] { return samePortsAfter(true); }},
    {"SamePortsAfterQuiet", [] { return samePortsAfter(false); }},
    {"EncoderAfterRequests", encoderAfterRequests},
    {"CutBySnapLength", cutBySnapLength},
    {"ServerPacketsLikeClients", serverPacketsLikeClients},
    {"StrangerWithTheSameRandom", strangerWithTheSameRandom},
    {"ForgedServerIds", forgedServerIds},
    {"StrangerOnTheSamePorts", strangerOnTheSamePorts},
    {"MoreConnectionsThanFollowed", moreConnectionsThanFollowed},
    {"FloodOfInitials", floodOfInitials},
    {"MadeUpInitialsWhenFull", madeUpInitialsWhenFull},
    {"WaitingBeyondTheBound", waitingBeyondTheBound},
    {"UnsupportedVersion", unsupportedVersion},
};

class QuicRequests : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { sys::setTimeSpeedUp(TimeSpeedUp); }
  static void TearDownTestSuite() { sys::setTimeSpeedUp(1); }

  void SetUp() override {
    recorded().clear();
    keys_.enable();
  }

  // Hands a datagram to the connections as the capture device heard it.
  static void hear(QuicConnections& connections, const Step& step) {
    const test::SegmentShape shape{.sourceAddress = step.fromClient ? ClientAddress : ServerAddress,
                                   .destinationAddress = step.fromClient ? ServerAddress : ClientAddress,
                                   .sourcePort = step.fromClient ? step.clientPort : ServerPort,
                                   .destinationPort = step.fromClient ? ServerPort : step.clientPort,
                                   .udp = true};
    test::Frame frame = test::ethernetFrame(test::ipPacket(step.bytes, shape));
    if (step.snapLength != 0) frame.resize(std::min(frame.size(), step.snapLength));
    const TransportPacket packet = readTransportPacket(DLT_EN10MB, test::bytesOf(frame));
    const auto* datagram = std::get_if<UdpDatagram>(&packet);
    ASSERT_NE(datagram, nullptr);
    connections.handleDatagram(*datagram);
  }

  tls::KeyLog keys_;
};

TEST_P(QuicRequests, GiveExactlyTheirRequests) {
  const Scenario scenario = GetParam().scenario();
  const Counts before = countsNow();
  QuicConnections connections(keys_, record, scenario.limits);
  size_t mostMemory = 0;
  for (const Step& step : scenario.steps) {
    switch (step.kind) {
      case Step::Kind::Datagram:
        hear(connections, step);
        break;
      case Step::Kind::KeyLog:
        keys_.addText(step.bytes);
        break;
      case Step::Kind::Wait:
        sys::sleepMs(step.waitMs);
        break;
    }
    if (scenario.connectionsAtMost) {
      ASSERT_LE(connections.connections(), *scenario.connectionsAtMost);
    }
    mostMemory = std::max(mostMemory, connections.memoryBytes());
  }

  std::vector<std::string> paths;
  for (const ParsedRequest& request : recorded()) {
    paths.push_back(request.path);
    EXPECT_EQ(request.scheme, "https");
    EXPECT_EQ(request.host, "media.example");
    EXPECT_EQ(request.client.address, "10.0.0.1");
    EXPECT_EQ(request.headers,
              (std::vector<HeaderField>{
                  {"user-agent", "Player/2"}, {"referer", "https://page.example/watch"}, {"cookie", "id=7; hd=1"}}))
        << request.path;
  }
  std::vector<std::string> expected = scenario.requests;
  std::ranges::sort(paths);
  std::ranges::sort(expected);
  EXPECT_EQ(paths, expected);

  if (scenario.memoryAtMost) {
    EXPECT_LE(mostMemory, *scenario.memoryAtMost);
  }
  if (scenario.counts) {
    const Counts after = countsNow();
    EXPECT_EQ(after.seen - before.seen, scenario.counts->seen) << "connections seen";
    EXPECT_EQ(after.read - before.read, scenario.counts->read) << "connections read";
    EXPECT_EQ(after.otherVersion - before.otherVersion, scenario.counts->otherVersion)
        << "connections of another version";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuicRequests, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillix
