#pragma once

#include <string>
#include <string_view>

#include "base/job_types.h"
#include "platform/http/transfer_failure.h"
#include "rtmp/rtmp_failure.h"

namespace quillix {

// The kind of a failed transfer as the job keeps it.
FailureKind failureKindOf(const http::TransferFailure& failure);

// The kind of a failed RTMP download as the job keeps it.
FailureKind failureKindOf(rtmp::RtmpFailure failure);

// The short plain sentence that opens a failed or retrying row's tip: what went wrong in words a
// person understands, from the kind of the fault (`status` for a server's error status, `detail`
// for the certificate's fault), or, when the kind is unknown, from the state alone ("The download
// failed.").
std::string plainFailureSentence(JobState state, FailureKind kind, int status, std::string_view detail);

// The tip of a failed or retrying row: the plain sentence, then on its own line the detail when
// there is one.
std::string failureTip(JobState state, FailureKind kind, int status, std::string_view detail);

}  // namespace quillix
