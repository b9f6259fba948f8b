#include "stream/connection_budget.h"

#include <algorithm>

namespace quillix::stream {

void ConnectionBudget::restart(int64_t nowMs, bool settled) {
  phaseStartMs_ = nowMs;
  settled_ = settled;
  windowBytes_ = 0;
}

void ConnectionBudget::tick(int64_t nowMs, size_t running) {
  if (!growing_) return;
  if (running < limit_ || !phaseStartMs_) {
    restart(nowMs, false);
    return;
  }
  const int64_t elapsed = nowMs - *phaseStartMs_;
  if (!settled_) {
    if (elapsed >= SettleMs) restart(nowMs, true);
    return;
  }
  if (elapsed < WindowMs) return;
  judge({limit_, static_cast<double>(windowBytes_) / static_cast<double>(elapsed)});
  restart(nowMs, false);
}

void ConnectionBudget::judge(const Measured& now) {
  if (before_) {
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
  if (limit_ == Most) {
    growing_ = false;
    return;
  }
  limit_ = std::min(Most, limit_ * 2);
}

void ConnectionBudget::pushedBack(size_t stillRunning) {
  growing_ = false;
  limit_ = std::max<size_t>(1, std::min(limit_ - 1, stillRunning));
}

}  // namespace quillix::stream
