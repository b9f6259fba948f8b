#include "tls/key_log.h"

#include <algorithm>

#include "platform/sys/time_service.h"

namespace quillix::tls {
namespace {

constexpr size_t MaxSecretBytes = 64;

std::optional<uint8_t> hexDigit(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<uint8_t>(digit - '0');
  if (digit >= 'a' && digit <= 'f') return static_cast<uint8_t>(digit - 'a' + 10);
  if (digit >= 'A' && digit <= 'F') return static_cast<uint8_t>(digit - 'A' + 10);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> hexBytes(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::optional<uint8_t> high = hexDigit(text[i]);
    const std::optional<uint8_t> low = hexDigit(text[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*high << 4 | *low));
  }
  return bytes;
}

std::optional<SecretLabel> labelNamed(std::string_view name) {
  if (name == "CLIENT_RANDOM") return SecretLabel::MasterSecret;
  if (name == "CLIENT_EARLY_TRAFFIC_SECRET") return SecretLabel::ClientEarlyTraffic;
  if (name == "CLIENT_HANDSHAKE_TRAFFIC_SECRET") return SecretLabel::ClientHandshakeTraffic;
  if (name == "CLIENT_TRAFFIC_SECRET_0") return SecretLabel::ClientTraffic0;
  return std::nullopt;
}

std::string_view nextWord(std::string_view& line) {
  const size_t end = std::min(line.find(' '), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(std::min(end + 1, line.size()));
  return word;
}

Secret& slotFor(ConnectionSecrets& secrets, SecretLabel label) {
  switch (label) {
    case SecretLabel::MasterSecret:
      return secrets.masterSecret;
    case SecretLabel::ClientEarlyTraffic:
      return secrets.clientEarlyTraffic;
    case SecretLabel::ClientHandshakeTraffic:
      return secrets.clientHandshakeTraffic;
    case SecretLabel::ClientTraffic0:
      break;
  }
  return secrets.clientTraffic0;
}

bool hasTls13Secrets(const ConnectionSecrets& secrets) {
  return !secrets.clientHandshakeTraffic.empty() && !secrets.clientTraffic0.empty();
}

}  // namespace

std::optional<KeyLogLine> parseKeyLogLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::optional<SecretLabel> label = labelNamed(nextWord(line));
  const std::optional<std::vector<uint8_t>> random = hexBytes(nextWord(line));
  const std::optional<std::vector<uint8_t>> secret = hexBytes(line);
  if (!label || !random || random->size() != ClientRandom().size() || !secret || secret->size() > MaxSecretBytes) {
    return std::nullopt;
  }
  KeyLogLine parsed{*label, {}, *secret};
  std::ranges::copy(*random, parsed.clientRandom.begin());
  return parsed;
}

void KeyLog::add(const KeyLogLine& line) {
  const int64_t nowMs = sys::tickMs();
  {
    const std::lock_guard guard(lock_);
    if (!entries_.contains(line.clientRandom)) makeRoom(nowMs);
    Entry& entry = entries_[line.clientRandom];
    entry.addedMs = nowMs;
    slotFor(entry.secrets, line.label) = line.secret;
  }
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

size_t KeyLog::addText(std::string_view text) {
  size_t added = 0;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (const std::optional<KeyLogLine> line = parseKeyLogLine(text.substr(0, end))) {
      add(*line);
      ++added;
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return added;
}

// Drops the secrets that have outlived any connection that could want them, then, while the
// table is full, the oldest.
void KeyLog::makeRoom(int64_t nowMs) {
  std::erase_if(entries_, [&](const auto& entry) { return nowMs - entry.second.addedMs > limits_.maxAgeMs; });
  while (!entries_.empty() && entries_.size() >= limits_.maxConnections) {
    entries_.erase(std::ranges::min_element(entries_, {}, [](const auto& entry) { return entry.second.addedMs; }));
  }
}

std::optional<ConnectionSecrets> KeyLog::findTls12(const ClientRandom& clientRandom) const {
  const std::lock_guard guard(lock_);
  const auto found = entries_.find(clientRandom);
  if (found == entries_.end() || found->second.secrets.masterSecret.empty()) return std::nullopt;
  return found->second.secrets;
}

std::optional<ConnectionSecrets> KeyLog::findTls13(const ClientRandom& clientRandom) const {
  const std::lock_guard guard(lock_);
  const auto found = entries_.find(clientRandom);
  if (found == entries_.end() || !hasTls13Secrets(found->second.secrets)) return std::nullopt;
  return found->second.secrets;
}

void KeyLog::forget(const ClientRandom& clientRandom) {
  const std::lock_guard guard(lock_);
  entries_.erase(clientRandom);
}

size_t KeyLog::size() const {
  const std::lock_guard guard(lock_);
  return entries_.size();
}

void KeyLog::clear() {
  const std::lock_guard guard(lock_);
  entries_.clear();
}

KeyLog& sharedKeyLog() {
  static KeyLog* log = new KeyLog();
  return *log;
}

}  // namespace quillix::tls
