#include "tests/tls/memory_tls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>

namespace quillix::test {
namespace {

constexpr uint32_t EarlyDataRoom = 16384;

// A self-signed P-256 certificate, made once per test program.
struct ServerIdentity {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
};

const ServerIdentity& serverIdentity() {
  static const ServerIdentity identity = [] {
    ServerIdentity made;
    made.key = EVP_EC_gen("P-256");
    made.certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(made.certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(made.certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(made.certificate), 86400);
    X509_set_pubkey(made.certificate, made.key);
    X509_NAME* name = X509_get_subject_name(made.certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(made.certificate, name);
    X509_sign(made.certificate, made.key, EVP_sha256());
    return made;
  }();
  return identity;
}

SSL_CTX* makeContext(bool server, const MemoryTls::Options& options) {
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  SSL_CTX_set_min_proto_version(context, options.version);
  SSL_CTX_set_max_proto_version(context, options.version);
  if (!options.suite.empty()) {
    if (options.version == TLS1_3_VERSION) {
      SSL_CTX_set_ciphersuites(context, options.suite.c_str());
    } else {
      SSL_CTX_set_cipher_list(context, options.suite.c_str());
    }
  }
  if (server) {
    SSL_CTX_use_certificate(context, serverIdentity().certificate);
    SSL_CTX_use_PrivateKey(context, serverIdentity().key);
    // Its tickets allow early data. Replay protection stays off: it keeps tickets as single-use
    // entries of the shared context's session cache, and each test resumes on its own.
    SSL_CTX_set_max_early_data(context, EarlyDataRoom);
    SSL_CTX_set_options(context, SSL_OP_NO_ANTI_REPLAY);
  }
  return context;
}

int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// Protocol names enough to fill `bytes`, each with its length in front.
std::string protocolList(size_t bytes) {
  std::string list;
  while (list.size() < bytes) list += static_cast<char>(200) + std::string(200, 'p');
  return list;
}

void configurePeers(SSL* client, SSL* server, const MemoryTls::Options& options) {
  if (options.clientCertificate) {
    SSL_use_certificate(client, serverIdentity().certificate);
    SSL_use_PrivateKey(client, serverIdentity().key);
    for (int chained = 0; chained < 3; ++chained) SSL_add1_chain_cert(client, serverIdentity().certificate);
    SSL_set_verify(server, SSL_VERIFY_PEER, acceptAnyCertificate);
  }
  if (options.maxFragment > 0) SSL_set_max_send_fragment(client, options.maxFragment);
  if (options.extraHelloBytes > 0) {
    const std::string list = protocolList(options.extraHelloBytes);
    SSL_set_alpn_protos(client, reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<unsigned>(list.size()));
  }
  if (options.earlyData == MemoryTls::EarlyData::Refused) SSL_set_max_early_data(server, 0);
  // The client's key share (X25519, its first group) is not one the server takes.
  if (options.earlyData == MemoryTls::EarlyData::RefusedByRetryRequest) SSL_set1_groups_list(server, "P-256");
}

// Both connections of a resumption must share the server context that issued the ticket.
SSL_CTX* sharedServerContext(const MemoryTls::Options& options) {
  static std::array<SSL_CTX*, 2> contexts{};
  SSL_CTX*& context = contexts[options.version == TLS1_3_VERSION ? 1 : 0];
  if (context == nullptr) context = makeContext(true, {options.version, "", nullptr});
  return context;
}

}  // namespace

MemoryTls::MemoryTls(const Options& options) {
  clientContext_ = makeContext(false, options);
  ownsServerContext_ = !options.suite.empty();
  serverContext_ = ownsServerContext_ ? makeContext(true, options) : sharedServerContext(options);
  SSL_CTX_set_app_data(clientContext_, this);
  SSL_CTX_set_keylog_callback(clientContext_, logKey);
  client_ = SSL_new(clientContext_);
  server_ = SSL_new(serverContext_);
  SSL_set_bio(client_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_bio(server_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_connect_state(client_);
  SSL_set_accept_state(server_);
  if (options.resume != nullptr) SSL_set_session(client_, options.resume);
  configurePeers(client_, server_, options);
}

MemoryTls::~MemoryTls() {
  // Closed as if both had said goodbye, so that the client's session stays one to resume.
  SSL_set_shutdown(client_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_set_shutdown(server_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(client_);
  SSL_free(server_);
  SSL_CTX_free(clientContext_);
  if (ownsServerContext_) SSL_CTX_free(serverContext_);
}

void MemoryTls::logKey(const SSL* ssl, const char* line) {
  auto* self = static_cast<MemoryTls*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  self->keyLog_ += std::string(line) + "\n";
}

void MemoryTls::record(BIO* from, BIO* to, bool fromClient, bool& moved) {
  std::array<char, 65536> buffer{};
  int got = 0;
  while ((got = BIO_read(from, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
    BIO_write(to, buffer.data(), got);
    wire_.push_back({fromClient, std::string(buffer.data(), static_cast<size_t>(got))});
    moved = true;
  }
}

// Moves bytes both ways and lets each side work on them until neither has anything to say.
void MemoryTls::pump() {
  for (bool moved = true; moved;) {
    moved = false;
    std::array<char, 65536> buffer{};
    for (SSL* side : {client_, server_}) {
      if (side == server_ && serverReadsEarlyData_) {
        serverReadsEarlyData();
        continue;
      }
      if (!SSL_is_init_finished(side)) {
        SSL_do_handshake(side);
        continue;
      }
      int got = 0;
      while ((got = SSL_read(side, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
      }
    }
    record(SSL_get_wbio(client_), SSL_get_rbio(server_), true, moved);
    record(SSL_get_wbio(server_), SSL_get_rbio(client_), false, moved);
  }
}

void MemoryTls::serverReadsEarlyData() {
  std::array<char, EarlyDataRoom> buffer{};
  size_t got = 0;
  int result = SSL_READ_EARLY_DATA_SUCCESS;
  while ((result = SSL_read_early_data(server_, buffer.data(), buffer.size(), &got)) == SSL_READ_EARLY_DATA_SUCCESS) {
  }
  if (result == SSL_READ_EARLY_DATA_FINISH) serverReadsEarlyData_ = false;
}

bool MemoryTls::clientSendsEarly(std::string_view bytes) {
  serverReadsEarlyData_ = true;
  size_t written = 0;
  SSL_write_early_data(client_, bytes.data(), bytes.size(), &written);
  pump();
  return SSL_get_early_data_status(client_) == SSL_EARLY_DATA_ACCEPTED;
}

bool MemoryTls::handshake() {
  pump();
  return SSL_is_init_finished(client_) && SSL_is_init_finished(server_);
}

void MemoryTls::clientSends(std::string_view bytes) {
  SSL_write(client_, bytes.data(), static_cast<int>(bytes.size()));
  pump();
}

bool MemoryTls::clientUpdatesKeys() {
  const bool updated = SSL_key_update(client_, SSL_KEY_UPDATE_NOT_REQUESTED) == 1;
  SSL_do_handshake(client_);
  pump();
  return updated;
}

SSL_SESSION* MemoryTls::session() const { return SSL_get1_session(client_); }

SSL_SESSION* MemoryTls::earlyDataTicket() {
  MemoryTls first({TLS1_3_VERSION, "", nullptr});
  if (!first.handshake()) return nullptr;
  first.clientSends("first");  // the tickets come after the handshake
  return first.session();
}

bool MemoryTls::resumed() const { return SSL_session_reused(client_) == 1; }

std::string MemoryTls::clientBytes() const {
  std::string bytes;
  for (const Piece& piece : wire_) {
    if (piece.fromClient) bytes += piece.bytes;
  }
  return bytes;
}

std::string MemoryTls::serverBytes() const {
  std::string bytes;
  for (const Piece& piece : wire_) {
    if (!piece.fromClient) bytes += piece.bytes;
  }
  return bytes;
}

}  // namespace quillix::test
