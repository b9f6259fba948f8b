#include "tests/tls/memory_tls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>

namespace quillix::test {
namespace {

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
  }
  return context;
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
}

MemoryTls::~MemoryTls() {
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
