#pragma once

#include <string>
#include <string_view>
#include <vector>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using SSL_SESSION = struct ssl_session_st;
using BIO = struct bio_st;

namespace quillix::test {

// A real TLS client and server (OpenSSL's libssl) talking through memory, so that a test can
// make any connection it needs on demand: versions, suites, resumption, key updates. It records
// every byte each side sent, in the order they crossed, and the client's key log.
class MemoryTls {
 public:
  // What the server does with the early data of a resumed TLS 1.3 session.
  enum class EarlyData { Accepted, Refused, RefusedByRetryRequest };
  struct Options {
    int version = 0x0304;            // TLS1_3_VERSION or TLS1_2_VERSION
    std::string suite;               // a TLS 1.3 suite name, or a TLS 1.2 cipher list; empty: OpenSSL's own
    SSL_SESSION* resume = nullptr;   // a session of an earlier connection to resume
    bool clientCertificate = false;  // the server asks for one; the client sends it in a chain of four, 2 KB
    int maxFragment = 0;             // the client's largest record, 512 at least; 0: OpenSSL's own
    size_t extraHelloBytes = 0;      // an ALPN list this long makes the ClientHello as large as a post-quantum one
    EarlyData earlyData = EarlyData::Accepted;
  };
  struct Piece {
    bool fromClient = false;
    std::string bytes;
  };

  explicit MemoryTls(const Options& options);
  ~MemoryTls();
  MemoryTls(const MemoryTls&) = delete;
  MemoryTls& operator=(const MemoryTls&) = delete;

  bool handshake();
  // A resuming client sends `bytes` as early data with its ClientHello, and the handshake follows.
  // Whether the server took them.
  bool clientSendsEarly(std::string_view bytes);
  // The client sends application data; the server reads it.
  void clientSends(std::string_view bytes);
  // The client moves to its next traffic keys (TLS 1.3 KeyUpdate).
  bool clientUpdatesKeys();
  // The client's session, for a later connection to resume; the caller frees it.
  SSL_SESSION* session() const;
  // The session of a TLS 1.3 connection made for it, whose ticket allows early data; the caller
  // frees it.
  static SSL_SESSION* earlyDataTicket();
  bool resumed() const;

  const std::string& keyLog() const { return keyLog_; }
  const std::vector<Piece>& wire() const { return wire_; }
  std::string clientBytes() const;
  std::string serverBytes() const;

 private:
  static void logKey(const SSL* ssl, const char* line);
  void pump();
  void serverReadsEarlyData();
  void record(BIO* from, BIO* to, bool fromClient, bool& moved);

  SSL_CTX* clientContext_ = nullptr;
  SSL_CTX* serverContext_ = nullptr;
  SSL* client_ = nullptr;
  SSL* server_ = nullptr;
  std::string keyLog_;
  std::vector<Piece> wire_;
  bool ownsServerContext_ = false;
  bool serverReadsEarlyData_ = false;
};

}  // namespace quillix::test
