/*
 * Turns a TransferFailure into the sentence shown for it. Failures decided by this code get fixed
 * wording, and a Status failure names the status through statusText. Connection faults show
 * libcurl's own message.
 */
#include "platform/http/transfer_failure.h"

#include "platform/http/http_status.h"

namespace quillix::http {

std::string TransferFailure::text() const {
  switch (kind) {
    case Kind::RefusedUrl:
      return "refused URL: only http and https without control characters";
    case Kind::RefusedHeader:
      return "refused header: CR or LF inside a header line";
    case Kind::RefusedRedirect:
      return "refused redirect: none named, more than ten, or not to http or https";
    case Kind::RefusedRange:
      return "refused range: no bytes asked for";
    case Kind::CannotStart:
      return "cannot create a transfer";
    case Kind::Stopped:
      return "stopped";
    case Kind::NoResponse:
      return "no response in time";
    case Kind::NoData:
      return "no data in time";
    case Kind::Status:
      return "the server answered " + statusText(status);
    case Kind::UnfitBody:
      return "the server answered another length than the range asked for";
    case Kind::OtherVersion:
      return "the file changed on the server or ignores ranges";
    case Kind::BodyRefused:
      return "the received bytes could not be stored";
    // These kinds leave the switch and return curlText, so their text is whatever libcurl
    // reported, empty when none was given.
    case Kind::NoConnection:
    case Kind::NoSuchHost:
    case Kind::TimedOut:
    case Kind::Untrusted:
    case Kind::Transport:
      break;
  }
  return curlText;
}

}  // namespace quillix::http
