#include "tls/pcapng_secrets.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace quillix::tls {
namespace {

constexpr uint32_t SectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t DecryptionSecretsBlock = 0x0000000A;
constexpr uint32_t TlsKeyLogSecrets = 0x544C534B;  // "TLSK"
constexpr uint32_t ByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t MaxSecretsBlockBytes = 16 * 1024 * 1024;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

uint32_t readWord(const uint8_t* bytes, bool bigEndian) {
  return bigEndian ? static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]
                   : static_cast<uint32_t>(bytes[3]) << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0];
}

// Appends a Decryption Secrets Block's key log text; `body` is what follows the block's header.
void appendSecrets(const std::string& body, bool bigEndian, std::string& secrets) {
  if (body.size() < 8) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  const uint32_t length = readWord(bytes + 4, bigEndian);
  if (readWord(bytes, bigEndian) != TlsKeyLogSecrets || length > body.size() - 8) return;
  secrets.append(body, 8, length);
  if (!secrets.empty() && secrets.back() != '\n') secrets.push_back('\n');
}

}  // namespace

std::optional<std::string> captureFileSecrets(const std::string& fileName) {
  // A pipe can be read only once, by the capture reader itself: only regular files are looked at.
  struct stat status {};
  if (stat(fileName.c_str(), &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode)) return std::string();
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string secrets;
  bool bigEndian = false;
  std::array<uint8_t, 12> header{};
  for (bool first = true;; first = false) {
    if (std::fread(header.data(), 1, 8, file.get()) != 8) return secrets;
    const bool section = readWord(header.data(), false) == SectionHeaderBlock;
    if (first && !section) return secrets;  // a pcap file
    if (section) {
      // The byte-order magic that follows says how every number of the section is written.
      if (std::fread(header.data() + 8, 1, 4, file.get()) != 4) return secrets;
      bigEndian = readWord(header.data() + 8, true) == ByteOrderMagic;
      if (!bigEndian && readWord(header.data() + 8, false) != ByteOrderMagic) return secrets;
    }
    const uint32_t length = readWord(header.data() + 4, bigEndian);
    const uint32_t headerRead = section ? 12 : 8;
    if (length < headerRead + 4 || length % 4 != 0) return secrets;
    if (readWord(header.data(), bigEndian) == DecryptionSecretsBlock && length <= MaxSecretsBlockBytes) {
      std::string body(length - 12, '\0');
      if (std::fread(body.data(), 1, body.size(), file.get()) != body.size()) return secrets;
      appendSecrets(body, bigEndian, secrets);
      if (std::fseek(file.get(), 4, SEEK_CUR) != 0) return secrets;  // the block's closing length
      continue;
    }
    if (std::fseek(file.get(), static_cast<long>(length - headerRead), SEEK_CUR) != 0) return secrets;
  }
}

}  // namespace quillix::tls
