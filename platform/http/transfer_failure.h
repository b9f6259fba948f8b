#pragma once

#include <string>
#include <utility>

namespace quillix::http {

// Why a transfer brought no usable answer: refused before anything was sent, stopped, without a
// connection or an answer, or answered with an error or a body that does not fit.
struct TransferFailure {
  enum class Kind {
    RefusedUrl,       // not http or https, or a control character in the URL
    RefusedHeader,    // a control character in a header line or the agent
    RefusedRedirect,  // a redirect that names no target, the eleventh, or one to another protocol
    RefusedRange,     // a range of no bytes
    CannotStart,      // libcurl could not be loaded or gave no handle
    Stopped,          // its owner stopped it
    NoResponse,       // no answer head in time
    NoData,           // the body stood still for longer than its owner waits
    NoConnection,     // no connection to the server's host: it refused it or cannot be reached
    NoSuchHost,       // the host's name could not be resolved
    TimedOut,         // the connection or the transfer took longer than allowed
    Untrusted,        // the server's certificate failed verification
    Transport,        // any other fault of the connection, TLS included, as libcurl names it
    Status,           // the server answered with a status that brings no body to keep
    UnfitBody,        // the answer names another range, or its body is longer or shorter, than the range asked for
    OtherVersion,     // a range asked for from one version of a resource came from another, or came whole
    BodyRefused,      // whoever took the body refused it (a full disk, a body too long)
  };

  TransferFailure() = default;
  TransferFailure(Kind failureKind, int lastStatus = 0, std::string libcurlText = {})
      : kind(failureKind), status(lastStatus), curlText(std::move(libcurlText)) {}

  Kind kind = Kind::Transport;
  int status = 0;        // the last HTTP status, 0 when none came
  std::string curlText;  // libcurl's own words, with host, port and the system's or TLS reason

  // The failure as the job list shows it: "the server answered 403 Forbidden", libcurl's words
  // ("SSL certificate problem: ..."), "stopped".
  std::string text() const;
};

}  // namespace quillix::http
