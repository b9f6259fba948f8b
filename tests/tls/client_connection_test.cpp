#include "tls/client_connection.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "tests/tls/memory_tls.h"

namespace quillix::tls {
namespace {

using test::MemoryTls;

Bytes bytesOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

// A follower fed with what crossed the wire of a memory connection, in the order it crossed.
struct Follower {
  explicit Follower(KeyLog& keys, ConnectionLimits limits = {})
      : connection(
            keys, [this](Bytes bytes) { plaintext.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); },
            limits) {}

  void feed(const MemoryTls& tls, int64_t nowMs = 0, size_t clientBytesLeftOut = 0) {
    size_t clientLeft = tls.clientBytes().size() - clientBytesLeftOut;
    for (const MemoryTls::Piece& piece : tls.wire()) {
      if (!piece.fromClient) {
        connection.addServerBytes(bytesOf(piece.bytes), nowMs);
        continue;
      }
      const size_t taken = std::min(clientLeft, piece.bytes.size());
      connection.addClientBytes(bytesOf(piece.bytes).first(taken), nowMs);
      clientLeft -= taken;
    }
  }

  std::string plaintext;
  ClientConnection connection;
};

struct SuiteCase {
  const char* name;
  int version;
  const char* suite;
};

class EverySuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(EverySuite, DecryptsTheClientsApplicationDataInOrder) {
  MemoryTls tls({GetParam().version, GetParam().suite});
  ASSERT_TRUE(tls.handshake());
  tls.clientSends("GET /first.mp4 HTTP/1.1\r\n\r\n");
  tls.clientSends(std::string(40'000, 'x'));  // several records
  tls.clientSends("GET /last.mp4 HTTP/1.1\r\n\r\n");
  KeyLog keys;
  keys.addText(tls.keyLog());
  Follower follower(keys);
  follower.feed(tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::None);
  EXPECT_EQ(follower.plaintext,
            "GET /first.mp4 HTTP/1.1\r\n\r\n" + std::string(40'000, 'x') + "GET /last.mp4 HTTP/1.1\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Tls, EverySuite,
                         ::testing::Values(SuiteCase{"tls13_aes128", TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256"},
                                           SuiteCase{"tls13_aes256", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384"},
                                           SuiteCase{"tls13_chacha20", TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256"},
                                           SuiteCase{"tls12_aes128", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"},
                                           SuiteCase{"tls12_aes256", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384"},
                                           SuiteCase{"tls12_chacha20", TLS1_2_VERSION,
                                                     "ECDHE-ECDSA-CHACHA20-POLY1305"}),
                         [](const auto& test) { return std::string(test.param.name); });

// A connection whose handshake is done and whose client then sent `request`.
std::unique_ptr<MemoryTls> connectionSending(int version, std::string_view request, const char* suite = "") {
  auto tls = std::make_unique<MemoryTls>(MemoryTls::Options{version, suite, nullptr});
  if (!tls->handshake()) return nullptr;
  tls->clientSends(request);
  return tls;
}

TEST(ClientConnectionFaults, RecordsWaitForASecretThatComesLateAndNotForever) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    const auto tls = connectionSending(version, "late request");
    ASSERT_TRUE(tls);
    KeyLog keys;
    Follower late(keys);
    late.feed(*tls, 1000);
    EXPECT_TRUE(late.connection.waiting());
    EXPECT_EQ(late.plaintext, "");
    keys.addText(tls->keyLog());
    late.connection.retry(4000);  // three seconds after the records
    EXPECT_EQ(late.plaintext, "late request") << version;

    KeyLog none;
    Follower never(none);
    never.feed(*tls, 1000);
    never.connection.retry(1000 + ConnectionLimits().maxWaitMs);
    EXPECT_EQ(never.connection.fault(), ConnectionFault::None);
    never.connection.retry(1001 + ConnectionLimits().maxWaitMs);
    EXPECT_EQ(never.connection.fault(), ConnectionFault::WaitedTooLong);
  }
}

TEST(ClientConnectionFaults, WaitingRecordsAreBoundedInBytes) {
  const auto tls = connectionSending(TLS1_3_VERSION, std::string(20'000, 'x'));
  ASSERT_TRUE(tls);
  KeyLog none;
  Follower follower(none, {.maxWaitingBytes = 8 * 1024, .maxWaitMs = 10'000});
  follower.feed(*tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::WaitedTooLong);
  EXPECT_EQ(follower.connection.memoryBytes(), 0u);
}

TEST(ClientConnectionFaults, AWrongKeyEndsTheConnectionWithoutOutput) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    const auto tls = connectionSending(version, "secret request");
    ASSERT_TRUE(tls);
    std::string wrong = tls->keyLog();
    for (size_t at = wrong.find('\n'); at != std::string::npos; at = wrong.find('\n', at + 1)) {
      wrong[at - 1] = wrong[at - 1] == '0' ? '1' : '0';  // the last digit of every secret
    }
    KeyLog keys;
    keys.addText(wrong);
    Follower follower(keys);
    follower.feed(*tls);
    EXPECT_EQ(follower.connection.fault(), ConnectionFault::WrongKey) << version;
    EXPECT_EQ(follower.plaintext, "");
  }
}

TEST(ClientConnectionFaults, ARecordCutShortGivesNothingOfIt) {
  MemoryTls tls({TLS1_3_VERSION, "", nullptr});
  ASSERT_TRUE(tls.handshake());
  tls.clientSends("whole");
  tls.clientSends("cut short");
  KeyLog keys;
  keys.addText(tls.keyLog());
  Follower follower(keys);
  follower.feed(tls, 0, 7);
  EXPECT_EQ(follower.plaintext, "whole");
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::None);
}

TEST(ClientConnectionFaults, OlderSuitesAreSkipped) {
  const auto tls = connectionSending(TLS1_2_VERSION, "request", "ECDHE-ECDSA-AES128-SHA256");
  ASSERT_TRUE(tls);
  KeyLog keys;
  keys.addText(tls->keyLog());
  Follower follower(keys);
  follower.feed(*tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::UnsupportedSuite);
}

TEST(ClientConnectionKeys, FollowsKeyUpdates) {
  MemoryTls tls({TLS1_3_VERSION, "", nullptr});
  ASSERT_TRUE(tls.handshake());
  tls.clientSends("before ");
  ASSERT_TRUE(tls.clientUpdatesKeys());
  tls.clientSends("after ");
  ASSERT_TRUE(tls.clientUpdatesKeys());
  tls.clientSends("and again");
  KeyLog keys;
  keys.addText(tls.keyLog());
  Follower follower(keys);
  follower.feed(tls);
  EXPECT_EQ(follower.plaintext, "before after and again");
}

// Anyone who heard a hello can send another that carries its random. Such a connection, whose
// records do not open, leaves the secrets in the key log for the one whose records do.
TEST(ClientConnectionKeys, AHelloCarryingAnotherConnectionsRandomTakesNothingFromIt) {
  const std::string request = "GET /clip.mp4 HTTP/1.1\r\n\r\n";
  // After the hellos: TLS 1.2's ChangeCipherSpec and a protected Finished, or a TLS 1.3 record.
  const std::vector<std::pair<int, std::string>> forgeries = {
      {TLS1_2_VERSION, std::string("\x14\x03\x03\x00\x01\x01\x16\x03\x03\x00\x28", 11) + std::string(40, 'f')},
      {TLS1_3_VERSION, std::string("\x17\x03\x03\x00\x40", 5) + std::string(64, 'f')},
  };
  for (const auto& [version, forged] : forgeries) {
    const auto tls = connectionSending(version, request);
    ASSERT_TRUE(tls);
    KeyLog keys;
    keys.addText(tls->keyLog());
    Follower stranger(keys);
    stranger.connection.addClientBytes(bytesOf(tls->wire().front().bytes), 0);
    for (const MemoryTls::Piece& piece : tls->wire()) {
      if (!piece.fromClient) stranger.connection.addServerBytes(bytesOf(piece.bytes), 0);
    }
    stranger.connection.addClientBytes(bytesOf(forged), 0);
    EXPECT_EQ(stranger.connection.fault(), ConnectionFault::WrongKey) << version;

    Follower person(keys);
    person.feed(*tls);
    EXPECT_EQ(person.plaintext, request) << version;
    EXPECT_EQ(keys.size(), 0u) << "the secrets are forgotten once they opened a record";
  }
}

TEST(ClientConnectionKeys, ReadsResumedSessions) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    MemoryTls first({version, "", nullptr});
    ASSERT_TRUE(first.handshake());
    first.clientSends("first");
    SSL_SESSION* session = first.session();
    MemoryTls resumed({version, "", session});
    ASSERT_TRUE(resumed.handshake());
    SSL_SESSION_free(session);
    EXPECT_TRUE(resumed.resumed()) << version;
    resumed.clientSends("resumed request");
    KeyLog keys;
    keys.addText(resumed.keyLog());
    Follower follower(keys);
    follower.feed(resumed);
    EXPECT_EQ(follower.plaintext, "resumed request") << version;
  }
}

// The key log of a connection without the lines of `label`.
std::string withoutLabel(const std::string& keyLog, std::string_view label) {
  std::string kept;
  for (size_t at = 0; at < keyLog.size();) {
    const size_t end = keyLog.find('\n', at) + 1;
    if (!keyLog.substr(at).starts_with(label)) kept += keyLog.substr(at, end - at);
    at = end;
  }
  return kept;
}

const std::string EarlyRequest = "GET /early.m3u8 HTTP/1.1\r\nHost: media.example\r\n\r\n";
const std::string LaterRequest = "GET /later.ts HTTP/1.1\r\nHost: media.example\r\n\r\n";

// A resumed TLS 1.3 connection of `options` whose client sent `early` as early data and, when the
// server refused it, again after the handshake as a browser does.
std::unique_ptr<MemoryTls> resumedSendingEarly(MemoryTls::Options options, const std::string& early, bool& taken) {
  SSL_SESSION* ticket = MemoryTls::earlyDataTicket();
  if (ticket == nullptr) return nullptr;
  options.version = TLS1_3_VERSION;
  options.resume = ticket;
  auto tls = std::make_unique<MemoryTls>(options);
  SSL_SESSION_free(ticket);
  taken = tls->clientSendsEarly(early);
  if (!tls->resumed()) return nullptr;
  if (!taken) tls->clientSends(early);
  return tls;
}

struct EarlyDataCase {
  const char* name;
  MemoryTls::EarlyData server;
  bool withEarlySecret;
  int maxFragment = 0;
  size_t extraHelloBytes = 0;
};

class EarlyData : public ::testing::TestWithParam<EarlyDataCase> {};

// A browser sends its request as early data and, when the server refused it, again after the
// handshake: either way the request is read once, in its place before the later ones.
TEST_P(EarlyData, ReadsTheRequestOnceWhetherTheServerTookItOrNot) {
  const EarlyDataCase& param = GetParam();
  bool taken = false;
  const auto tls = resumedSendingEarly({.suite = "",
                                        .maxFragment = param.maxFragment,
                                        .extraHelloBytes = param.extraHelloBytes,
                                        .earlyData = param.server},
                                       EarlyRequest, taken);
  ASSERT_TRUE(tls);
  ASSERT_EQ(taken, param.server == MemoryTls::EarlyData::Accepted);
  tls->clientSends(LaterRequest);
  ASSERT_NE(tls->keyLog().find("CLIENT_EARLY_TRAFFIC_SECRET"), std::string::npos);

  KeyLog keys;
  keys.addText(param.withEarlySecret ? tls->keyLog() : withoutLabel(tls->keyLog(), "CLIENT_EARLY_TRAFFIC_SECRET"));
  Follower follower(keys);
  follower.feed(*tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::None);
  // Early data that the key log cannot open is lost, but what follows it is read.
  const bool earlyLost = taken && !param.withEarlySecret;
  EXPECT_EQ(follower.plaintext, (earlyLost ? "" : EarlyRequest) + LaterRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Resumed, EarlyData,
    ::testing::Values(EarlyDataCase{"taken", MemoryTls::EarlyData::Accepted, true},
                      EarlyDataCase{"refused", MemoryTls::EarlyData::Refused, true},
                      EarlyDataCase{"refused_by_retry_request", MemoryTls::EarlyData::RefusedByRetryRequest, true},
                      EarlyDataCase{"taken_after_a_hello_over_records", MemoryTls::EarlyData::Accepted, true, 512,
                                    1200},
                      EarlyDataCase{"taken_without_its_secret", MemoryTls::EarlyData::Accepted, false},
                      EarlyDataCase{"refused_without_its_secret", MemoryTls::EarlyData::Refused, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EarlyDataFaults, RecordsNoKeyOpensAreSteppedOverOnlyAsFarAsEarlyDataGoes) {
  bool taken = false;
  const auto tls =
      resumedSendingEarly({.suite = "", .maxFragment = 512}, std::string(12'000, 'e'), taken);  // 24 records
  ASSERT_TRUE(tls && taken);
  tls->clientSends(LaterRequest);
  KeyLog keys;
  keys.addText(withoutLabel(tls->keyLog(), "CLIENT_EARLY_TRAFFIC_SECRET"));
  Follower follower(keys);
  follower.feed(*tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::WrongKey);
  EXPECT_EQ(follower.plaintext, "");
}

TEST(EarlyDataFaults, AWrongHandshakeKeyAfterReadableEarlyDataIsAWrongKey) {
  bool taken = true;
  const auto tls = resumedSendingEarly({.suite = "", .earlyData = MemoryTls::EarlyData::Refused}, EarlyRequest, taken);
  ASSERT_TRUE(tls && !taken);
  std::string wrong = tls->keyLog();
  const size_t handshakeLine = wrong.find("CLIENT_HANDSHAKE_TRAFFIC_SECRET");
  const size_t lineEnd = wrong.find('\n', handshakeLine);
  wrong[lineEnd - 1] = wrong[lineEnd - 1] == '0' ? '1' : '0';
  KeyLog keys;
  keys.addText(wrong);
  Follower follower(keys);
  follower.feed(*tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::WrongKey);
  EXPECT_EQ(follower.plaintext, "");
}

TEST(EarlyDataFaults, EarlyDataIsHeldOnlyWithinItsRoom) {
  bool taken = false;
  const auto tls = resumedSendingEarly({.suite = ""}, std::string(4000, 'e'), taken);
  ASSERT_TRUE(tls && taken);
  KeyLog keys;
  keys.addText(tls->keyLog());
  Follower follower(keys, {.maxEarlyDataBytes = 3000});
  follower.feed(*tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::WaitedTooLong);
  EXPECT_EQ(follower.connection.memoryBytes(), 0u);
}

struct SplitCase {
  const char* name;
  MemoryTls::Options options;
};

class SplitMessages : public ::testing::TestWithParam<SplitCase> {};

// Handshake messages need not match records: a large hello spans several, and so may the
// certificate chain of a client.
TEST_P(SplitMessages, AreReadWhereverTheRecordsCutThem) {
  MemoryTls tls(GetParam().options);
  ASSERT_TRUE(tls.handshake());
  tls.clientSends(LaterRequest);
  KeyLog keys;
  keys.addText(tls.keyLog());
  Follower follower(keys);
  follower.feed(tls);
  EXPECT_EQ(follower.connection.fault(), ConnectionFault::None);
  EXPECT_EQ(follower.plaintext, LaterRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, SplitMessages,
    ::testing::Values(
        SplitCase{"tls13_hello_over_records",
                  {.version = TLS1_3_VERSION, .suite = "", .maxFragment = 512, .extraHelloBytes = 1200}},
        SplitCase{"tls12_hello_over_records",
                  {.version = TLS1_2_VERSION, .suite = "", .maxFragment = 512, .extraHelloBytes = 1200}},
        SplitCase{"certificate_in_one_record", {.version = TLS1_3_VERSION, .suite = "", .clientCertificate = true}},
        SplitCase{"certificate_over_records",
                  {.version = TLS1_3_VERSION, .suite = "", .clientCertificate = true, .maxFragment = 512}}),
    [](const auto& test) { return std::string(test.param.name); });

// A hello is gathered over its records only when the length it announces fits the bound.
TEST(ClientConnectionFaults, AHelloLongerThanItsBoundIsRefusedAtItsFirstRecord) {
  for (const size_t length : {MaxClientHelloLength, MaxClientHelloLength + 1}) {
    const size_t body = length - 4;
    std::vector<uint8_t> record = {HandshakeRecord, 3, 1, 0x40, 0x00, 1};  // 16 KiB of a ClientHello
    for (const int shift : {16, 8, 0}) record.push_back(static_cast<uint8_t>(body >> shift));
    record.resize(RecordHeaderLength + 0x4000);
    KeyLog keys;
    Follower follower(keys);
    follower.connection.addClientBytes(record, 0);
    const bool fits = length <= MaxClientHelloLength;
    EXPECT_EQ(follower.connection.fault(), fits ? ConnectionFault::None : ConnectionFault::NotTls) << length;
    EXPECT_EQ(follower.connection.memoryBytes() > 0, fits) << length;
  }
}

}  // namespace
}  // namespace quillix::tls
