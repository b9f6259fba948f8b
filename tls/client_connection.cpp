#include "tls/client_connection.h"

#include "base/byte_cursor.h"
#include "tls/key_schedule.h"

namespace quillix::tls {
namespace {

// The largest record body TLS allows: 2^14 bytes of plaintext plus the room of protection.
constexpr size_t MaxRecordBody = 16384 + 2048;
constexpr uint8_t FinishedType = 20;
constexpr uint8_t KeyUpdateType = 24;

uint16_t recordLength(Bytes header) { return static_cast<uint16_t>(header[3] << 8 | header[4]); }

// TLS 1.3 hides the real type behind the content, followed by zero padding.
std::optional<uint8_t> stripInnerType(std::vector<uint8_t>& plaintext) {
  while (!plaintext.empty() && plaintext.back() == 0) plaintext.pop_back();
  if (plaintext.empty()) return std::nullopt;
  const uint8_t type = plaintext.back();
  plaintext.pop_back();
  return type;
}

}  // namespace

ClientConnection::ClientConnection(KeyLog& keys, PlaintextSink sink, ConnectionLimits limits)
    : keys_(keys), sink_(std::move(sink)), limits_(limits) {}

ClientConnection::~ClientConnection() = default;

void ClientConnection::addClientBytes(Bytes bytes, int64_t nowMs) {
  if (fault_ != ConnectionFault::None) return;
  clientHeld_.insert(clientHeld_.end(), bytes.begin(), bytes.end());
  readClientRecords(nowMs);
}

void ClientConnection::retry(int64_t nowMs) {
  if (waiting() && fault_ == ConnectionFault::None) readClientRecords(nowMs);
}

void ClientConnection::readClientRecords(int64_t nowMs) {
  size_t at = 0;
  Step step = Step::Done;
  while (clientHeld_.size() - at >= RecordHeaderLength) {
    const Bytes header = Bytes(clientHeld_).subspan(at, RecordHeaderLength);
    const size_t length = recordLength(header);
    if (length > MaxRecordBody) {
      fail(ConnectionFault::NotTls);
      return;
    }
    if (clientHeld_.size() - at - RecordHeaderLength < length) break;
    step = readRecord(header, Bytes(clientHeld_).subspan(at + RecordHeaderLength, length));
    if (step == Step::Fail) return;
    if (step == Step::Wait) break;
    at += RecordHeaderLength + length;
  }
  clientHeld_.erase(clientHeld_.begin(), clientHeld_.begin() + static_cast<std::ptrdiff_t>(at));
  if (step != Step::Wait) {
    waitingSinceMs_ = -1;
    return;
  }
  if (waitingSinceMs_ < 0) waitingSinceMs_ = nowMs;
  if (clientHeld_.size() > limits_.maxWaitingBytes || nowMs - waitingSinceMs_ > limits_.maxWaitMs) {
    fail(ConnectionFault::WaitedTooLong);
  }
}

ClientConnection::Step ClientConnection::readRecord(Bytes header, Bytes body) {
  if (phase_ == Phase::Plain) return readPlainRecord(header[0], header, body);
  return readProtectedRecord(header, body);
}

ClientConnection::Step ClientConnection::readPlainRecord(uint8_t type, Bytes header, Bytes body) {
  switch (type) {
    case HandshakeRecord:
      // A second ClientHello (after a retry request) keeps the random of the first.
      if (!clientRandom_) clientRandom_ = clientHelloRandom(body);
      if (clientRandom_) return Step::Done;
      break;
    case ChangeCipherSpecRecord:
      if (!serverHello_) return Step::Wait;
      if (suite_->tls13) return Step::Done;  // sent only for middleboxes
      if (const Step step = takeSecrets(); step != Step::Done) return step;
      phase_ = Phase::Tls12Protected;
      return Step::Done;
    case AlertRecord:
      return Step::Done;
    case ApplicationDataRecord:
      if (!serverHello_) return Step::Wait;
      if (!suite_->tls13) break;
      if (const Step step = takeSecrets(); step != Step::Done) return step;
      phase_ = Phase::Tls13Handshake;
      return readProtectedRecord(header, body);
    default:
      break;
  }
  fail(ConnectionFault::NotTls);
  return Step::Fail;
}

ClientConnection::Step ClientConnection::takeSecrets() {
  if (!clientRandom_) {
    fail(ConnectionFault::NotTls);
    return Step::Fail;
  }
  const std::optional<ConnectionSecrets> secrets =
      suite_->tls13 ? keys_.takeTls13(*clientRandom_) : keys_.takeTls12(*clientRandom_);
  if (!secrets) return Step::Wait;
  if (suite_->tls13) {
    applicationSecret_ = secrets->clientTraffic0;
    return useTls13Secret(secrets->clientHandshakeTraffic) ? Step::Done : Step::Fail;
  }
  std::optional<TrafficKeys> keys =
      tls12ClientKeys(*suite_, secrets->masterSecret, *clientRandom_, serverHello_->serverRandom);
  if (!keys) {
    fail(ConnectionFault::WrongKey);
    return Step::Fail;
  }
  cipher_ = std::make_unique<RecordCipher>(*suite_, std::move(*keys));
  return Step::Done;
}

bool ClientConnection::useTls13Secret(const Secret& secret) {
  std::optional<TrafficKeys> keys = tls13TrafficKeys(*suite_, secret);
  if (!keys) {
    fail(ConnectionFault::WrongKey);
    return false;
  }
  cipher_ = std::make_unique<RecordCipher>(*suite_, std::move(*keys));
  return true;
}

ClientConnection::Step ClientConnection::readProtectedRecord(Bytes header, Bytes body) {
  if (header[0] == ChangeCipherSpecRecord && suite_->tls13) return Step::Done;
  if (!cipher_->open(header, body, plaintext_)) {
    fail(ConnectionFault::WrongKey);
    return Step::Fail;
  }
  std::optional<uint8_t> type = header[0];
  if (suite_->tls13) type = stripInnerType(plaintext_);
  if (type == ApplicationDataRecord && phase_ != Phase::Tls13Handshake) {
    sink_(plaintext_);
  } else if (type == HandshakeRecord && suite_->tls13) {
    readTls13Handshake(plaintext_);
  }
  return fault_ == ConnectionFault::None ? Step::Done : Step::Fail;
}

// The client's Finished ends its handshake keys; a KeyUpdate moves its application keys on. Both
// take effect with the next record.
void ClientConnection::readTls13Handshake(Bytes messages) {
  rtmp::ByteCursor cursor(messages);
  while (cursor.remaining() > 0) {
    const auto type = cursor.readByte();
    const auto length = cursor.readInt24();
    if (!type || !length || !cursor.skip(*length)) return;
    if (*type == FinishedType && phase_ == Phase::Tls13Handshake) {
      phase_ = Phase::Tls13Application;
      if (!useTls13Secret(applicationSecret_)) return;
    } else if (*type == KeyUpdateType && phase_ == Phase::Tls13Application) {
      std::optional<Secret> next = tls13NextTrafficSecret(*suite_, applicationSecret_);
      if (!next) return fail(ConnectionFault::WrongKey);
      applicationSecret_ = std::move(*next);
      if (!useTls13Secret(applicationSecret_)) return;
    }
  }
}

void ClientConnection::addServerBytes(Bytes bytes, int64_t nowMs) {
  if (!wantsServerBytes()) return;
  serverHeld_.insert(serverHeld_.end(), bytes.begin(), bytes.end());
  while (serverHeld_.size() >= RecordHeaderLength) {
    const Bytes header = Bytes(serverHeld_).first(RecordHeaderLength);
    const size_t length = recordLength(header);
    if (length > MaxRecordBody || header[0] < ChangeCipherSpecRecord || header[0] > ApplicationDataRecord) {
      return fail(ConnectionFault::NotTls);
    }
    if (serverHeld_.size() < RecordHeaderLength + length) return;
    if (header[0] == HandshakeRecord) {
      const std::optional<ServerHello> hello = readServerHello(Bytes(serverHeld_).subspan(RecordHeaderLength, length));
      if (!hello) return fail(ConnectionFault::NotTls);
      if (!hello->helloRetryRequest) {
        serverHello_ = hello;
        break;
      }
    }
    serverHeld_.erase(serverHeld_.begin(),
                      serverHeld_.begin() + static_cast<std::ptrdiff_t>(RecordHeaderLength + length));
  }
  if (!serverHello_) return;
  serverHeld_ = std::vector<uint8_t>();
  if (serverHello_->version < Tls12) return fail(ConnectionFault::UnsupportedVersion);
  suite_ = cipherSuite(serverHello_->cipherSuite);
  if (!suite_) return fail(ConnectionFault::UnsupportedSuite);
  if (suite_->tls13 != (serverHello_->version == Tls13)) return fail(ConnectionFault::NotTls);
  readClientRecords(nowMs);
}

void ClientConnection::fail(ConnectionFault fault) {
  fault_ = fault;
  // Moving empty vectors in gives their memory back, which clearing would keep.
  clientHeld_ = std::vector<uint8_t>();
  serverHeld_ = std::vector<uint8_t>();
  plaintext_ = std::vector<uint8_t>();
  cipher_.reset();
  waitingSinceMs_ = -1;
}

}  // namespace quillix::tls
