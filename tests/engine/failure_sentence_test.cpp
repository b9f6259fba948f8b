/*
 * Checks how a failed job is turned into the sentence a user reads. plainFailureSentence picks a
 * sentence from the fault kind, the HTTP status and the detail, and falls back on the job's state
 * when the kind is unknown. failureTip joins that sentence and the detail into the row's tip.
 * failureKindOf sorts HTTP transfer faults and RTMP faults into the same kinds, so every source of
 * failure shares one set of sentences.
 */
#include "engine/failure_sentence.h"

#include <gtest/gtest.h>

#include <string>

namespace quillix {
namespace {

using TransferKind = http::TransferFailure::Kind;

// The status fills the parentheses with its standard reason phrase, so 403, 404 and 503 each give
// their own sentence whatever the state. For certificate faults, the text after "SSL certificate
// problem: " is reworded and appended. With no detail, the sentence ends after "trusted".
TEST(FailureSentence, EachKindOfFaultAndEachFailedStateHasItsPlainSentence) {
  struct Case {
    JobState state;
    FailureKind kind;
    int status;
    std::string detail;
    std::string sentence;
  };
  // Downloading is a job between tries: with a known kind it still gets that kind's sentence, and
  // only with an unknown kind does it say the download is tried again.
  const Case cases[] = {
      {JobState::HttpFailed, FailureKind::ServerStatus, 403, "the server answered 403 Forbidden",
       "The server refused the download (403 Forbidden)."},
      {JobState::Downloading, FailureKind::ServerStatus, 404, "", "The server does not have the file (404 Not Found)."},
      {JobState::StreamFailed, FailureKind::ServerStatus, 503, "",
       "The server could not answer (503 Service Unavailable)."},
      {JobState::HttpFailed, FailureKind::UntrustedCertificate, 0,
       "SSL certificate problem: self signed certificate",
       "The site's certificate is not trusted: self-signed certificate."},
      {JobState::HttpFailed, FailureKind::UntrustedCertificate, 0, "SSL certificate problem: certificate has expired",
       "The site's certificate is not trusted: certificate has expired."},
      {JobState::HttpFailed, FailureKind::UntrustedCertificate, 0, "", "The site's certificate is not trusted."},
      {JobState::HttpFailed, FailureKind::NoSuchHost, 0, "Could not resolve host: x.invalid",
       "The server's name could not be found."},
      {JobState::Downloading, FailureKind::NoConnection, 0, "", "The server could not be reached."},
      {JobState::HttpFailed, FailureKind::NoAnswer, 0, "no data in time", "The server stopped answering."},
      {JobState::HttpFailed, FailureKind::DiskFull, 0, "disk full: ...", "The disk is too full to go on."},
      {JobState::RtmpFailed, FailureKind::FileNotWritten, 0, "", "The download could not be written to its folder."},
      {JobState::ConversionFailed, FailureKind::OutputNotWritten, 0, "",
       "The converted file could not be written to its folder."},
      {JobState::ConversionFailed, FailureKind::NotMedia, 0, "",
       "The file is not a video or sound file this program can convert."},
      {JobState::HttpFailed, FailureKind::MergeFailed, 0, "", "The video could not be joined with its sound."},
      {JobState::RtmpFailed, FailureKind::StreamRefused, 0, "",
       "The stream's server could not be reached or refused the stream."},
      // The kind unknown, the state says what failed.
      {JobState::HttpFailed, FailureKind::Unknown, 0, "some fault", "The download failed."},
      {JobState::RtmpFailed, FailureKind::Unknown, 0, "", "The stream could not be downloaded."},
      {JobState::StreamFailed, FailureKind::Unknown, 0, "", "The stream could not be downloaded."},
      {JobState::ConversionFailed, FailureKind::Unknown, 0, "", "The conversion failed."},
      {JobState::Downloading, FailureKind::Unknown, 0, "", "The last try failed; the download is tried again."},
  };
  for (const Case& c : cases) {
    // The detail is printed on a mismatch, so cases that share a state and kind can be told apart.
    EXPECT_EQ(plainFailureSentence(c.state, c.kind, c.status, c.detail), c.sentence) << c.detail;
  }
}

TEST(FailureSentence, TheTipIsTheSentenceThenTheDetailOnItsOwnLine) {
  // The detail follows the sentence after a single newline; an empty detail leaves the sentence
  // alone, with no trailing newline.
  EXPECT_EQ(failureTip(JobState::HttpFailed, FailureKind::ServerStatus, 403, "the server answered 403 Forbidden"),
            "The server refused the download (403 Forbidden).\nthe server answered 403 Forbidden");
  // A job put back by a start-up has no detail.
  EXPECT_EQ(failureTip(JobState::HttpFailed, FailureKind::Unknown, 0, ""), "The download failed.");
}

// TimedOut and NoData both become NoAnswer. Transport and UnfitBody, like an RTMP NoMedia, have no
// kind of their own and become Unknown, which leaves the state to choose the sentence.
TEST(FailureSentence, TransferAndRtmpFaultsKeepTheirKind) {
  const struct {
    TransferKind transfer;
    FailureKind kind;
  } transfers[] = {
      {TransferKind::Status, FailureKind::ServerStatus},   {TransferKind::Untrusted, FailureKind::UntrustedCertificate},
      {TransferKind::NoSuchHost, FailureKind::NoSuchHost}, {TransferKind::NoConnection, FailureKind::NoConnection},
      {TransferKind::TimedOut, FailureKind::NoAnswer},     {TransferKind::NoData, FailureKind::NoAnswer},
      {TransferKind::Transport, FailureKind::Unknown},     {TransferKind::UnfitBody, FailureKind::Unknown},
  };
  for (const auto& t : transfers) {
    // Only the kind of the transfer failure is set; its other members keep their initial values.
    EXPECT_EQ(failureKindOf(http::TransferFailure{t.transfer}), t.kind) << static_cast<int>(t.transfer);
  }
  EXPECT_EQ(failureKindOf(rtmp::RtmpFailure::ServerUnreachable), FailureKind::StreamRefused);
  EXPECT_EQ(failureKindOf(rtmp::RtmpFailure::CannotCreateFile), FailureKind::FileNotWritten);
  EXPECT_EQ(failureKindOf(rtmp::RtmpFailure::DiskFull), FailureKind::DiskFull);
  EXPECT_EQ(failureKindOf(rtmp::RtmpFailure::NoMedia), FailureKind::Unknown);
}

}  // namespace
}  // namespace quillix
