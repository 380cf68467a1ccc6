#include "console/common/log_limiter.h"

#include <algorithm>

namespace qor {

void CLogLimiter::Roll(const std::string& reason, Row& row, std::uint64_t nowMs) {
  const std::uint64_t end = row.start + row.length;
  if (nowMs < end) return;
  std::uint64_t next = FIRST_WINDOW_MS;
  if (row.leftOut > 0) {
    due_.push_back({reason, row.leftOut, row.length});
    // Still flooding: a longer window. A reason quiet for the longer window's length is no flood.
    const std::uint64_t longer = std::min(row.length * 2, LONGEST_WINDOW_MS);
    if (nowMs - end < longer) next = longer;
  }
  row = Row{nowMs, next, 0, 0};
}

bool CLogLimiter::Allow(std::string_view reason, std::uint64_t nowMs) {
  auto it = rows_.find(reason);
  if (it == rows_.end()) {
    // One row is kept for the overflow.
    if (rows_.size() + 1 >= REASONS_MAX) {
      // Forget the rows with nothing to report whose window has ended: they start afresh anyway.
      std::erase_if(rows_, [nowMs](const auto& r) {
        return r.second.leftOut == 0 && nowMs >= r.second.start + r.second.length;
      });
    }
    const std::string_view key = rows_.size() + 1 < REASONS_MAX ? reason : OVERFLOW_REASON;
    it = rows_.find(key);
    if (it == rows_.end()) it = rows_.emplace(std::string(key), Row{nowMs, FIRST_WINDOW_MS, 0, 0}).first;
  }
  Row& row = it->second;
  Roll(it->first, row, nowMs);
  if (row.written < linesPerWindow_) {
    ++row.written;
    return true;
  }
  ++row.leftOut;
  return false;
}

std::vector<CLogLimiter::LeftOut> CLogLimiter::TakeLeftOut(std::uint64_t nowMs) {
  for (auto& [reason, row] : rows_) {
    if (row.leftOut > 0) Roll(reason, row, nowMs);
  }
  std::vector<LeftOut> out;
  out.swap(due_);
  return out;
}

std::optional<std::uint64_t> CLogLimiter::NextDueMs() const {
  std::optional<std::uint64_t> next;
  if (!due_.empty()) next = 0;
  for (const auto& [reason, row] : rows_) {
    if (row.leftOut == 0) continue;
    const std::uint64_t end = row.start + row.length;
    if (!next || end < *next) next = end;
  }
  return next;
}

}  // namespace qor
