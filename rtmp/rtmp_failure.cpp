/*
 * Turns an RtmpFailure into the sentence a person reads, putting `subject` and `cause` in where
 * that kind of failure uses them; DiskFull and Exception show the cause alone.
 */
#include "rtmp/rtmp_failure.h"

namespace quillix::rtmp {

std::string rtmpFailureText(RtmpFailure failure, const std::string& subject, const std::string& cause) {
  switch (failure) {
    case RtmpFailure::ServerUnreachable:
      return "the RTMP server " + subject + " could not be reached or refused the stream";
    case RtmpFailure::CannotCreateFile:
      return "cannot create " + subject + ": " + cause;
    case RtmpFailure::CannotWriteFile:
      return "cannot write " + subject + ": " + cause;
    case RtmpFailure::DiskFull:
    case RtmpFailure::Exception:
      return cause;
    case RtmpFailure::NoMedia:
      return "the server sent no video";
    // UnknownException leaves the switch and gets the generic text below.
    case RtmpFailure::UnknownException:
      break;
  }
  return "an unexpected failure";
}

}  // namespace quillix::rtmp
