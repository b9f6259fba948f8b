#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/http/transfer_failure.h"

namespace quillix::http {

// How many transfers of one download run side by side. Servers that limit each connection's rate
// give more the more connections ask, and others give the same whatever the number: the budget
// starts at `Start`, doubles while the added transfers bring at least half as much each as one
// brought before, returns to the last number that paid off once adding stops helping, and never
// exceeds its most, so no server sees more connections from one download than that. A server that
// pushes back (429, 503, a refused connection) gets fewer at once and no more growth.
class ConnectionBudget {
 public:
  static constexpr size_t Start = 6;
  static constexpr size_t Most = 16;
  // Each number is measured after the transfers it added have settled: servers let the start of
  // every answer through at once, which would make any number look good that has just started
  // more answers. Both are short, so that the budget reaches its most within two seconds.
  static constexpr int64_t SettleMs = 300;
  static constexpr int64_t WindowMs = 300;

  // At most `most` transfers (1 to `Most`), starting with `Start` or fewer; `settleMs` and
  // `windowMs` set the pace of the growth.
  explicit ConnectionBudget(size_t most = Most, int64_t settleMs = SettleMs, int64_t windowMs = WindowMs);

  size_t limit() const { return limit_; }

  void received(uint64_t bytes) { windowBytes_ += bytes; }

  // Called between steps with the number of transfers running. Throughput is measured only over
  // windows in which every allowed transfer ran: with fewer, it says nothing of what more would give.
  void tick(int64_t nowMs, size_t running);

  // The server refused a transfer; `stillRunning` is how many it is serving meanwhile.
  void pushedBack(size_t stillRunning);

 private:
  struct Measured {
    size_t limit = 0;
    double bytesPerMs = 0;
  };

  void restart(int64_t nowMs, bool settled);
  void judge(const Measured& now);

  size_t most_;
  int64_t settleMs_;
  int64_t windowMs_;
  size_t limit_;
  bool growing_ = true;
  std::optional<Measured> before_;
  std::optional<int64_t> phaseStartMs_;
  bool settled_ = false;  // the phase that started is a measuring window, not the settling before it
  uint64_t windowBytes_ = 0;
};

// Whether a failed transfer says the server wants fewer of them: it answered 429 or 503, or
// refused the connection.
bool isPushBack(const TransferFailure& failure);

}  // namespace quillix::http
