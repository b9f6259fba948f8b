#include "platform/http/parallel_transfers.h"

#include <curl/curl.h>

#include <map>

#include "platform/http/curl_transfer.h"
#include "platform/http/http_status.h"

namespace quillix::http {

using Kind = TransferFailure::Kind;

// One running transfer: its request, and where its body goes.
struct Transfer {
  uint64_t id = 0;
  std::unique_ptr<CurlTransfer> curl;
  BodySink sink;
  std::optional<uint64_t> offset;
  uint64_t length = 0;
  std::optional<SameVersion> version;
  bool rangeInUrl = false;
  uint64_t seen = 0;       // body bytes received, skipped ones included
  uint64_t delivered = 0;  // body bytes handed to the sink
  bool rangeFilled = false;
  bool sinkRefused = false;
  bool beyondRange = false;  // a partial answer, or one to a range its URL names, brought more than the range
  bool headChecked = false;
  std::optional<TransferFailure> unfitHead;  // why the head of the answer ruled its body out

  // Why the head of a successful answer to a range rules its body out, if it does: a partial
  // answer, and any answer to a range its URL names, must name the range asked for, and with a
  // version only a partial answer of that version's validator and total will do.
  std::optional<TransferFailure> headFailure() const {
    const int status = curl->status();
    if (!offset || !isSuccessStatus(status)) return std::nullopt;
    const bool partial = status == status::PartialContent;
    if (version) {
      if (partial && namesRangeAsked(version->total) && curl->head().hasValidator(version->validator)) {
        return std::nullopt;
      }
      return TransferFailure{Kind::OtherVersion, status};
    }
    if ((partial || rangeInUrl) && !namesRangeAsked(std::nullopt)) return TransferFailure{Kind::UnfitBody, status};
    return std::nullopt;
  }

  // Whether the answer's Content-Range names the bytes asked for, of `total` bytes when given.
  bool namesRangeAsked(std::optional<uint64_t> total) const {
    const std::optional<ContentRange> range = curl->head().contentRange();
    if (!range || static_cast<uint64_t>(range->first) != *offset ||
        static_cast<uint64_t>(range->last) != *offset + length - 1) {
      return false;
    }
    return !total || (range->total && static_cast<uint64_t>(*range->total) == *total);
  }

  // A server that ignores the Range header sends the whole resource: the bytes before the range
  // are skipped and the transfer ends once the range is filled.
  size_t take(std::span<const uint8_t> bytes) {
    const int status = curl->status();
    if (!isSuccessStatus(status)) return 0;
    if (!headChecked) {
      headChecked = true;
      unfitHead = headFailure();
    }
    if (unfitHead) return 0;
    const uint64_t skip = offset && status != status::PartialContent && !rangeInUrl ? *offset : 0;
    const uint64_t start = seen < skip ? std::min<uint64_t>(skip - seen, bytes.size()) : 0;
    seen += bytes.size();
    uint64_t usable = bytes.size() - start;
    if (offset) {
      beyondRange = delivered + usable > length && (status == status::PartialContent || rangeInUrl);
      if (beyondRange) return 0;
      usable = std::min(usable, length - delivered);
    }
    sinkRefused = usable > 0 && !sink(bytes.subspan(start, usable));
    if (sinkRefused) return 0;
    delivered += usable;
    if (offset && delivered == length && status != status::PartialContent) {
      rangeFilled = true;
      return 0;
    }
    return bytes.size();
  }

  // Nothing when the whole answer, or the whole range, reached the sink.
  std::optional<TransferFailure> failure(CURLcode result) const {
    const int status = curl->status();
    if (isRedirectStatus(status)) return TransferFailure{Kind::RefusedRedirect, status};
    if (status != 0 && !isSuccessStatus(status)) return TransferFailure{Kind::Status, status};
    if (unfitHead) return unfitHead;
    // An answer without a body never came to `take`; its head is judged once it ended cleanly,
    // as one cut short may have lost the lines that would have made it fit.
    if (!headChecked && result == CURLE_OK) {
      if (std::optional<TransferFailure> unfit = headFailure()) return unfit;
    }
    if (sinkRefused) return TransferFailure{Kind::BodyRefused, status};
    if (beyondRange) return TransferFailure{Kind::UnfitBody, status};
    if ((result != CURLE_OK && !rangeFilled) || status == 0) return curl->failure(result);
    if (offset && delivered != length) return TransferFailure{Kind::UnfitBody, status};
    return std::nullopt;
  }
};

struct ParallelTransfers::Group {
  CURLM* multi = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;
};

ParallelTransfers::ParallelTransfers() : group_(std::make_unique<Group>()) {
  initialiseCurlOnce();
  group_->multi = curl_multi_init();
}

ParallelTransfers::~ParallelTransfers() {
  cancelAll();
  if (group_->multi != nullptr) curl_multi_cleanup(group_->multi);
}

std::optional<TransferFailure> ParallelTransfers::start(uint64_t id, const TransferRequest& request, BodySink sink) {
  if (group_->multi == nullptr) return TransferFailure{Kind::CannotStart};
  if (request.offset && request.length == 0) return TransferFailure{Kind::RefusedRange};
  auto transfer = std::make_unique<Transfer>();
  Transfer& t = *transfer;
  t.id = id;
  t.sink = std::move(sink);
  t.offset = request.offset;
  t.length = request.length;
  t.version = request.version;
  t.rangeInUrl = request.rangeInUrl;
  TransferSettings settings;
  if (!request.rangeInUrl) {
    settings.offset = request.offset;
    settings.length = request.length;
  }
  if (request.version) settings.ifRange = request.version->validator;
  auto created = CurlTransfer::create(request.url, request.headerLines, settings,
                                      [&t](std::span<const uint8_t> bytes) { return t.take(bytes); });
  if (const auto* refused = std::get_if<TransferFailure>(&created)) return *refused;
  t.curl = std::move(std::get<std::unique_ptr<CurlTransfer>>(created));
  if (curl_multi_add_handle(group_->multi, t.curl->easy()) != CURLM_OK) return TransferFailure{Kind::CannotStart};
  group_->transfers.emplace(t.curl->easy(), std::move(transfer));
  return std::nullopt;
}

std::vector<TransferOutcome> ParallelTransfers::step(int waitMs) {
  std::vector<TransferOutcome> ended;
  if (group_->multi == nullptr) return ended;
  int runningCount = 0;
  curl_multi_perform(group_->multi, &runningCount);
  if (runningCount > 0) {
    curl_multi_poll(group_->multi, nullptr, 0, waitMs, nullptr);
    curl_multi_perform(group_->multi, &runningCount);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(group_->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto found = group_->transfers.find(message->easy_handle);
    if (found == group_->transfers.end()) continue;
    Transfer& t = *found->second;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(group_->multi, t.curl->easy());
    // A redirect's body never reaches the sink, so the next hop starts with nothing taken.
    if (t.curl->followRedirect(result) && curl_multi_add_handle(group_->multi, t.curl->easy()) == CURLM_OK) {
      continue;
    }
    ended.push_back({t.id, t.failure(result), t.delivered});
    group_->transfers.erase(found);
  }
  return ended;
}

void ParallelTransfers::cancelAll() {
  for (auto& [easy, transfer] : group_->transfers) curl_multi_remove_handle(group_->multi, easy);
  group_->transfers.clear();
}

}  // namespace quillix::http
