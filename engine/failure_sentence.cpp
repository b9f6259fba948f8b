/*
 * Turns a failed job's state, its failure kind, the server's status and a detail text into the
 * sentence that opens a row's tip. Transfer and RTMP failures are first mapped to a FailureKind.
 * plainFailureSentence then picks a sentence by kind, using the status or the certificate detail
 * where the kind needs them, and falls back to a sentence chosen by the job's state when the kind
 * is Unknown.
 */
#include "engine/failure_sentence.h"

#include "platform/http/http_status.h"

namespace quillix {
namespace {

using TransferKind = http::TransferFailure::Kind;

// libcurl words an untrusted certificate "SSL certificate problem: <OpenSSL's reason>".
std::string certificateFault(std::string_view detail) {
  // Example: "SSL certificate problem: self signed certificate" gives "self-signed certificate",
  // since the 11 bytes replaced are exactly "self signed". Without the lead the result is empty,
  // and the caller then uses the shorter sentence with no fault.
  constexpr std::string_view Lead = "SSL certificate problem: ";
  const size_t at = detail.find(Lead);
  if (at == std::string_view::npos) return {};
  std::string fault(detail.substr(at + Lead.size()));
  if (fault.starts_with("self signed")) fault.replace(0, 11, "self-signed");
  return fault;
}

std::string statusSentence(int status) {
  const std::string said = " (" + http::statusText(status) + ").";
  // 404 and 410 say the file is missing, and any status from 500 up means the server itself
  // failed. Every other status, 403 for one, reads as a refusal.
  if (status == 404 || status == 410) return "The server does not have the file" + said;
  if (status >= 500) return "The server could not answer" + said;
  return "The server refused the download" + said;
}

std::string stateSentence(JobState state) {
  switch (state) {
    case JobState::ConversionFailed:
      return "The conversion failed.";
    case JobState::RtmpFailed:
    case JobState::StreamFailed:
      return "The stream could not be downloaded.";
    case JobState::HttpFailed:
      return "The download failed.";
    default:
      // Any other state, such as one that is still retrying, gets the sentence that promises
      // another try.
      return "The last try failed; the download is tried again.";
  }
}

}  // namespace

FailureKind failureKindOf(const http::TransferFailure& failure) {
  switch (failure.kind) {
    case TransferKind::Status:
      return FailureKind::ServerStatus;
    case TransferKind::Untrusted:
      return FailureKind::UntrustedCertificate;
    case TransferKind::NoSuchHost:
      return FailureKind::NoSuchHost;
    case TransferKind::NoConnection:
      return FailureKind::NoConnection;
    case TransferKind::TimedOut:
    // A timeout, no response and no data all read to the user as the server having stopped
    // answering.
    case TransferKind::NoResponse:
    case TransferKind::NoData:
      return FailureKind::NoAnswer;
    default:
      return FailureKind::Unknown;
  }
}

FailureKind failureKindOf(rtmp::RtmpFailure failure) {
  switch (failure) {
    case rtmp::RtmpFailure::ServerUnreachable:
      return FailureKind::StreamRefused;
    case rtmp::RtmpFailure::CannotCreateFile:
    case rtmp::RtmpFailure::CannotWriteFile:
      return FailureKind::FileNotWritten;
    case rtmp::RtmpFailure::DiskFull:
      return FailureKind::DiskFull;
    default:
      return FailureKind::Unknown;
  }
}

std::string plainFailureSentence(JobState state, FailureKind kind, int status, std::string_view detail) {
  switch (kind) {
    case FailureKind::ServerStatus:
      return statusSentence(status);
    case FailureKind::UntrustedCertificate: {
      const std::string fault = certificateFault(detail);
      return fault.empty() ? "The site's certificate is not trusted." : "The site's certificate is not trusted: " + fault + ".";
    }
    case FailureKind::NoSuchHost:
      return "The server's name could not be found.";
    case FailureKind::NoConnection:
      return "The server could not be reached.";
    case FailureKind::NoAnswer:
      return "The server stopped answering.";
    case FailureKind::DiskFull:
      return "The disk is too full to go on.";
    case FailureKind::FileNotWritten:
      return "The download could not be written to its folder.";
    case FailureKind::OutputNotWritten:
      return "The converted file could not be written to its folder.";
    case FailureKind::NotMedia:
      return "The file is not a video or sound file this program can convert.";
    case FailureKind::MergeFailed:
      return "The video could not be joined with its sound.";
    case FailureKind::StreamRefused:
      return "The stream's server could not be reached or refused the stream.";
    case FailureKind::Unknown:
      break;
  }
  // Reached for Unknown, or for any kind value that no case lists, so the job's state decides the
  // sentence.
  return stateSentence(state);
}

std::string failureTip(JobState state, FailureKind kind, int status, std::string_view detail) {
  std::string tip = plainFailureSentence(state, kind, status, detail);
  // The raw detail goes on its own line after the sentence, and only when it is not empty.
  if (!detail.empty()) tip += "\n" + std::string(detail);
  return tip;
}

}  // namespace quillix
