/*
 * The budget measures throughput only while every allowed transfer runs: each phase first settles,
 * then measures a window, and judge compares that window with the number measured before.
 */
#include "platform/http/connection_budget.h"

#include <algorithm>

#include "platform/http/http_status.h"

namespace quillix::http {

// A most of 0 becomes 1, and then the start limit is 1 as well.
ConnectionBudget::ConnectionBudget(size_t most, int64_t settleMs, int64_t windowMs)
    : most_(std::clamp<size_t>(most, 1, Most)),
      settleMs_(settleMs),
      windowMs_(windowMs),
      limit_(std::min(Start, most_)) {}

void ConnectionBudget::restart(int64_t nowMs, bool settled) {
  phaseStartMs_ = nowMs;
  settled_ = settled;
  windowBytes_ = 0;
}

void ConnectionBudget::tick(int64_t nowMs, size_t running) {
  if (!growing_) return;
  // A transfer short of the limit restarts the phase, dropping the bytes counted so far.
  if (running < limit_ || !phaseStartMs_) {
    restart(nowMs, false);
    return;
  }
  const int64_t elapsed = nowMs - *phaseStartMs_;
  if (!settled_) {
    if (elapsed >= settleMs_) restart(nowMs, true);
    return;
  }
  if (elapsed < windowMs_) return;
  judge({limit_, static_cast<double>(windowBytes_) / static_cast<double>(elapsed)});
  restart(nowMs, false);
}

void ConnectionBudget::judge(const Measured& now) {
  if (before_) {
    // For example, 6 transfers at 60 bytes/ms give 10 each; 12 at 80 add 20 over 6, about 3.3,
    // below 5, so the limit returns to 6 and stops growing.
    const double perTransferBefore = before_->bytesPerMs / static_cast<double>(before_->limit);
    const double perTransferAdded =
        (now.bytesPerMs - before_->bytesPerMs) / static_cast<double>(now.limit - before_->limit);
    if (perTransferAdded < perTransferBefore / 2) {
      limit_ = before_->limit;
      growing_ = false;
      return;
    }
  }
  before_ = now;
  if (limit_ == most_) {
    growing_ = false;
    return;
  }
  limit_ = std::min(most_, limit_ * 2);
}

void ConnectionBudget::pushedBack(size_t stillRunning) {
  growing_ = false;
  // With a limit of 6 and 3 still running the limit becomes 3; with none running it stays at least
  // 1.
  limit_ = std::max<size_t>(1, std::min(limit_ - 1, stillRunning));
}

bool isPushBack(const TransferFailure& failure) {
  return failure.kind == TransferFailure::Kind::NoConnection || failure.status == status::TooManyRequests ||
         failure.status == status::ServiceUnavailable;
}

}  // namespace quillix::http
