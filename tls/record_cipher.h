#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "tls/cipher_suites.h"
#include "tls/key_schedule.h"

namespace quillix::tls {

// Opens the protected records of one direction with an AEAD cipher, counting their sequence
// numbers as TLS does from the moment the keys took effect.
class RecordCipher {
 public:
  RecordCipher(const CipherSuite& suite, TrafficKeys keys);
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // Decrypts and authenticates one record: `header` is its 5-byte record header, `body` what
  // follows it. The plaintext, or false when the record does not open with these keys.
  bool open(Bytes header, Bytes body, std::vector<uint8_t>& plaintext);

 private:
  std::vector<uint8_t> nonceFor(Bytes body) const;

  CipherSuite suite_;
  TrafficKeys keys_;
  uint64_t sequence_ = 0;
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quillix::tls
