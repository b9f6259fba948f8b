#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillix::tls {

using ClientRandom = std::array<uint8_t, 32>;
using Secret = std::vector<uint8_t>;

// The lines of a key log that the client's side of a connection needs.
enum class SecretLabel : uint8_t { MasterSecret, ClientEarlyTraffic, ClientHandshakeTraffic, ClientTraffic0 };

struct KeyLogLine {
  SecretLabel label = SecretLabel::MasterSecret;
  ClientRandom clientRandom{};
  Secret secret;
};

// One line of the NSS key log format ("LABEL <64 hex digits> <hex secret>"): CLIENT_RANDOM,
// CLIENT_EARLY_TRAFFIC_SECRET, CLIENT_HANDSHAKE_TRAFFIC_SECRET or CLIENT_TRAFFIC_SECRET_0. Other
// labels, comments and malformed lines give nothing.
std::optional<KeyLogLine> parseKeyLogLine(std::string_view line);

// What a connection's client side needs: the master secret of TLS 1.2, or both client secrets of
// TLS 1.3, with the secret of its early data when the client sent some.
struct ConnectionSecrets {
  Secret masterSecret;
  Secret clientEarlyTraffic;
  Secret clientHandshakeTraffic;
  Secret clientTraffic0;
};

struct KeyLogLimits {
  size_t maxConnections = 4096;  // beyond this, the oldest secrets give way
  int64_t maxAgeMs = 120'000;    // a connection that has not opened with its secrets by then never will
};

// The secrets read from key logs, by client random, until a connection has opened with them. Shared by the
// key log's reader and every capture thread.
class KeyLog {
 public:
  explicit KeyLog(KeyLogLimits limits = {}) : limits_(limits) {}

  void add(const KeyLogLine& line);
  // Adds every usable line of a key log's text; returns how many there were.
  size_t addText(std::string_view text);

  // The secrets of a connection once all that its version needs are there, copied and kept: anyone
  // who heard a hello can send another with its random, so they are forgotten only once a record
  // or packet of the connection has opened with them.
  std::optional<ConnectionSecrets> findTls12(const ClientRandom& clientRandom) const;
  std::optional<ConnectionSecrets> findTls13(const ClientRandom& clientRandom) const;
  void forget(const ClientRandom& clientRandom);

  // Counts additions, so that connections waiting for a secret look again only when it moved.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  size_t size() const;
  void clear();

  // Whether any key source is in use: without one, capture does not follow TLS at all.
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }
  void enable() { enabled_.store(true, std::memory_order_release); }

 private:
  struct Entry {
    ConnectionSecrets secrets;
    int64_t addedMs = 0;
  };
  void makeRoom(int64_t nowMs);

  KeyLogLimits limits_;
  mutable std::mutex lock_;
  std::map<ClientRandom, Entry> entries_;
  std::atomic<uint64_t> generation_ = 0;
  std::atomic<bool> enabled_ = false;
};

// The program's key log, never destroyed: capture threads use it until the process ends.
KeyLog& sharedKeyLog();

}  // namespace quillix::tls
