#include "tools/sinken/gunzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quillix::sinken {
namespace {

constexpr size_t ChunkSize = 64 * 1024;
// 16 added to the window size makes zlib accept only the gzip wrapper, never raw or zlib data.
constexpr int GzipWindowBits = 16 + MAX_WBITS;
constexpr std::string_view Suffix = ".gz";

// Owns one inflate stream so that every exit path releases it.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, GzipWindowBits) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

bool startsMember(const unsigned char* bytes, size_t available) {
  return available >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string gunzipStream(std::FILE* in, std::FILE* out) {
  Inflater inflater;
  if (!inflater.ok()) return "cannot start the decoder";
  z_stream& stream = inflater.stream();
  std::vector<unsigned char> input(ChunkSize);
  std::vector<unsigned char> output(ChunkSize);
  bool memberOpen = true;
  bool atFileEnd = false;
  for (;;) {
    if (stream.avail_in == 0 && !atFileEnd) {
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(std::fread(input.data(), 1, input.size(), in));
      if (std::ferror(in)) return systemError("read error");
      atFileEnd = stream.avail_in == 0;
    }
    if (!memberOpen) {
      // A finished member is followed by the end of the data, another member or ignored bytes.
      if (stream.avail_in == 0 && atFileEnd) return "";
      if (stream.avail_in < 2 && !atFileEnd) {
        // Too few bytes to tell; move the lone byte to the front and read more behind it.
        input[0] = *stream.next_in;
        const size_t more = std::fread(input.data() + 1, 1, input.size() - 1, in);
        if (std::ferror(in)) return systemError("read error");
        atFileEnd = more == 0;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(1 + more);
      }
      if (!startsMember(stream.next_in, stream.avail_in)) return "";
      if (inflateReset(&stream) != Z_OK) return "cannot restart the decoder";
      memberOpen = true;
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return std::string("corrupt data: ") + (stream.msg != nullptr ? stream.msg : "invalid gzip stream");
    }
    const size_t produced = output.size() - stream.avail_out;
    if (std::fwrite(output.data(), 1, produced, out) != produced) return systemError("write error");
    if (result == Z_STREAM_END) {
      memberOpen = false;
    } else if (result == Z_BUF_ERROR && stream.avail_in == 0 && atFileEnd) {
      return "unexpected end of file";
    }
  }
}

std::string gunzipFile(const std::string& compressedPath) {
  if (compressedPath.size() <= Suffix.size() || !compressedPath.ends_with(Suffix)) {
    return compressedPath + ": unknown suffix, ignored";
  }
  const std::string targetPath = compressedPath.substr(0, compressedPath.size() - Suffix.size());
  std::FILE* in = std::fopen(compressedPath.c_str(), "rb");
  if (in == nullptr) return systemError(compressedPath);
  struct stat inStat {};
  fstat(fileno(in), &inStat);

  std::string tempPath = targetPath + ".XXXXXX";
  const int tempFd = mkstemp(tempPath.data());
  if (tempFd < 0) {
    std::fclose(in);
    return systemError(tempPath);
  }
  fchmod(tempFd, inStat.st_mode & 07777);
  std::FILE* out = fdopen(tempFd, "wb");
  std::string failure = out != nullptr ? gunzipStream(in, out) : systemError(tempPath);
  std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0 && failure.empty()) failure = systemError(tempPath);
  if (out == nullptr) close(tempFd);
  if (failure.empty() && std::rename(tempPath.c_str(), targetPath.c_str()) != 0) failure = systemError(targetPath);
  if (!failure.empty()) {
    unlink(tempPath.c_str());
    return compressedPath + ": " + failure;
  }
  if (unlink(compressedPath.c_str()) != 0) return systemError(compressedPath);
  return "";
}

}  // namespace quillix::sinken
