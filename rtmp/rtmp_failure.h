#pragma once

#include <cstdint>
#include <string>

namespace quillix::rtmp {

// Why an RTMP download, or the sample of a stream, ended short.
enum class RtmpFailure : uint8_t {
  // The server could not be reached, or refused the connection or the stream.
  ServerUnreachable,
  CannotCreateFile,
  CannotWriteFile,
  // The next write would have left the disk less than its reserve.
  DiskFull,
  // The stream ended before any of it was written.
  NoMedia,
  // Something was thrown: its own message says what.
  Exception,
  // Something was thrown that carries no message.
  UnknownException,
};

// The words a person reads for `failure`. `subject` names what failed (the server's tcUrl, the
// file's path); `cause` is what the system or the exception said, or the disk's account of
// itself for DiskFull.
std::string rtmpFailureText(RtmpFailure failure, const std::string& subject = {}, const std::string& cause = {});

}  // namespace quillix::rtmp
