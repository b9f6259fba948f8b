#include "tls/client_connection.h"

#include "base/byte_cursor.h"
#include "tls/key_schedule.h"

namespace quillix::tls {
namespace {

// The largest record body TLS allows: 2^14 bytes of plaintext plus the room of protection.
constexpr size_t MaxRecordBody = 16384 + 2048;
constexpr uint8_t EndOfEarlyDataType = 5;
constexpr uint8_t FinishedType = 20;
constexpr uint8_t KeyUpdateType = 24;
// Early records that open with neither the early nor the handshake key, stepped over as a server
// that refused them does: the key log may lack the early secret, or the server chose another suite
// than the ticket's. Beyond these the keys are wrong.
constexpr int MaxUnreadEarlyRecords = 16;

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

// TLS 1.3 protects every record behind the outer type of application data; what comes under
// another type is plain, such as the second ClientHello after a retry request.
ClientConnection::Step ClientConnection::readRecord(Bytes header, Bytes body) {
  const bool isProtected =
      phase_ == Phase::Tls12Protected || (phase_ != Phase::Plain && header[0] == ApplicationDataRecord);
  return isProtected ? readProtectedRecord(header, body) : readPlainRecord(header[0], header, body);
}

ClientConnection::Step ClientConnection::readPlainRecord(uint8_t type, Bytes header, Bytes body) {
  switch (type) {
    case HandshakeRecord:
      return readHelloRecord(body);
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
      phase_ = clientHello_->offersEarlyData ? Phase::Tls13EarlyData : Phase::Tls13Handshake;
      return readProtectedRecord(header, body);
    default:
      break;
  }
  fail(ConnectionFault::NotTls);
  return Step::Fail;
}

// The first ClientHello, gathered over as many records as it spans. A second one, after a retry
// request, keeps the random of the first; it also tells that the server refused the early data.
ClientConnection::Step ClientConnection::readHelloRecord(Bytes body) {
  if (clientHello_) {
    if (phase_ == Phase::Tls13EarlyData) endEarlyData(false);
    return Step::Done;
  }
  helloHeld_.insert(helloHeld_.end(), body.begin(), body.end());
  const std::optional<size_t> length = handshakeMessageLength(helloHeld_);
  if (length && *length > MaxClientHelloLength) {
    fail(ConnectionFault::NotTls);
    return Step::Fail;
  }
  if (!length || helloHeld_.size() < *length) return Step::Done;
  clientHello_ = readClientHello(Bytes(helloHeld_).first(*length));
  helloHeld_ = std::vector<uint8_t>();
  if (clientHello_) return Step::Done;
  fail(ConnectionFault::NotTls);
  return Step::Fail;
}

ClientConnection::Step ClientConnection::takeSecrets() {
  if (!clientHello_) {
    fail(ConnectionFault::NotTls);
    return Step::Fail;
  }
  const ClientRandom& clientRandom = clientHello_->clientRandom;
  const std::optional<ConnectionSecrets> secrets =
      suite_->tls13 ? keys_.findTls13(clientRandom) : keys_.findTls12(clientRandom);
  if (!secrets) return Step::Wait;
  if (suite_->tls13) {
    applicationSecret_ = secrets->clientTraffic0;
    if (clientHello_->offersEarlyData && !secrets->clientEarlyTraffic.empty()) {
      earlyCipher_ = tls13Cipher(secrets->clientEarlyTraffic);
      if (!earlyCipher_) return Step::Fail;
    }
    return useTls13Secret(secrets->clientHandshakeTraffic) ? Step::Done : Step::Fail;
  }
  std::optional<TrafficKeys> keys =
      tls12ClientKeys(*suite_, secrets->masterSecret, clientRandom, serverHello_->serverRandom);
  if (!keys) {
    fail(ConnectionFault::WrongKey);
    return Step::Fail;
  }
  cipher_ = std::make_unique<RecordCipher>(*suite_, std::move(*keys));
  return Step::Done;
}

std::unique_ptr<RecordCipher> ClientConnection::tls13Cipher(const Secret& secret) {
  std::optional<TrafficKeys> keys = tls13TrafficKeys(*suite_, secret);
  if (!keys) {
    fail(ConnectionFault::WrongKey);
    return nullptr;
  }
  return std::make_unique<RecordCipher>(*suite_, std::move(*keys));
}

bool ClientConnection::useTls13Secret(const Secret& secret) {
  cipher_ = tls13Cipher(secret);
  return cipher_ != nullptr;
}

ClientConnection::Step ClientConnection::readProtectedRecord(Bytes header, Bytes body) {
  if (header[0] == ChangeCipherSpecRecord && suite_->tls13) return Step::Done;
  if (phase_ == Phase::Tls13EarlyData) return readEarlyRecord(header, body);
  if (!cipher_->open(header, body, plaintext_)) {
    fail(ConnectionFault::WrongKey);
    return Step::Fail;
  }
  confirmSecrets();
  return readPlaintext(header[0]);
}

// The key log forgets a connection's secrets once a record has opened with them, and not before:
// a hello that only carries the random of another connection must not take that one's secrets.
void ClientConnection::confirmSecrets() {
  if (secretsConfirmed_) return;
  secretsConfirmed_ = true;
  keys_.forget(clientHello_->clientRandom);
}

// While the client may still be sending early data, a record is tried with the early key first,
// then with the handshake key: a client whose early data the server refused goes on with its
// handshake keys without an EndOfEarlyData.
ClientConnection::Step ClientConnection::readEarlyRecord(Bytes header, Bytes body) {
  if (earlyCipher_ && earlyCipher_->open(header, body, plaintext_)) {
    earlyKeyOpened_ = true;
    confirmSecrets();
    return readPlaintext(header[0]);
  }
  if (cipher_->open(header, body, plaintext_)) {
    confirmSecrets();
    endEarlyData(false);
    return readPlaintext(header[0]);
  }
  if (earlyKeyOpened_ || ++unreadEarlyRecords_ > MaxUnreadEarlyRecords) {
    fail(ConnectionFault::WrongKey);
    return Step::Fail;
  }
  return Step::Done;
}

ClientConnection::Step ClientConnection::readPlaintext(uint8_t outerType) {
  std::optional<uint8_t> type = outerType;
  if (suite_->tls13) type = stripInnerType(plaintext_);
  if (type == ApplicationDataRecord && phase_ == Phase::Tls13EarlyData) {
    holdEarlyData();
  } else if (type == ApplicationDataRecord && phase_ != Phase::Tls13Handshake) {
    sink_(plaintext_);
  } else if (type == HandshakeRecord && suite_->tls13) {
    handshake_.add(plaintext_, [this](uint8_t messageType) { endHandshakeMessage(messageType); });
  }
  return fault_ == ConnectionFault::None ? Step::Done : Step::Fail;
}

void ClientConnection::holdEarlyData() {
  if (earlyData_.size() + plaintext_.size() > limits_.maxEarlyDataBytes) return fail(ConnectionFault::WaitedTooLong);
  earlyData_.insert(earlyData_.end(), plaintext_.begin(), plaintext_.end());
}

// The early data goes on when the server took it, and is forgotten when it did not: the client then
// sends again, with its application keys, what it still wants.
void ClientConnection::endEarlyData(bool taken) {
  if (taken && !earlyData_.empty()) sink_(earlyData_);
  earlyData_ = std::vector<uint8_t>();
  earlyCipher_.reset();
  phase_ = Phase::Tls13Handshake;
}

// EndOfEarlyData ends the early keys, the client's Finished its handshake keys, and a KeyUpdate
// moves its application keys on. Each takes effect with the next record.
void ClientConnection::endHandshakeMessage(uint8_t type) {
  if (fault_ != ConnectionFault::None) return;
  if (type == EndOfEarlyDataType && phase_ == Phase::Tls13EarlyData) {
    endEarlyData(true);
  } else if (type == FinishedType && phase_ == Phase::Tls13Handshake) {
    phase_ = Phase::Tls13Application;
    useTls13Secret(applicationSecret_);
  } else if (type == KeyUpdateType && phase_ == Phase::Tls13Application) {
    std::optional<Secret> next = tls13NextTrafficSecret(*suite_, applicationSecret_);
    if (!next) return fail(ConnectionFault::WrongKey);
    applicationSecret_ = std::move(*next);
    useTls13Secret(applicationSecret_);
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
  helloHeld_ = std::vector<uint8_t>();
  plaintext_ = std::vector<uint8_t>();
  earlyData_ = std::vector<uint8_t>();
  cipher_.reset();
  earlyCipher_.reset();
  waitingSinceMs_ = -1;
}

}  // namespace quillix::tls
