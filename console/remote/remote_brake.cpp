#include "console/remote/remote_brake.h"

#include <algorithm>

namespace qor {

std::size_t CRemoteGuessBrake::IndexOf(std::uint32_t address) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [address](const Row& r) { return r.address == address; });
  return static_cast<std::size_t>(it - rows_.begin());
}

int CRemoteGuessBrake::Refused(std::uint32_t address, std::uint64_t nowMs) {
  std::size_t at = IndexOf(address);
  if (at == rows_.size()) {
    if (rows_.size() >= TABLE_SIZE) {
      rows_.erase(std::min_element(rows_.begin(), rows_.end(),
                                   [](const Row& a, const Row& b) { return a.lastMs < b.lastMs; }));
    }
    rows_.push_back(Row{address, 0, nowMs, nowMs});
    at = rows_.size() - 1;
  }
  Row* row = &rows_[at];
  ++row->refusals;
  // 1 s for the first refusal, doubled for each one after it, never more than the top.
  std::uint64_t pause = FIRST_PAUSE_MS;
  for (int i = 1; i < row->refusals && pause < MAX_PAUSE_MS; ++i) pause *= 2;
  row->lastMs = nowMs;
  row->untilMs = nowMs + std::min(pause, MAX_PAUSE_MS);
  return row->refusals;
}

void CRemoteGuessBrake::Cleared(std::uint32_t address) {
  std::erase_if(rows_, [address](const Row& r) { return r.address == address; });
}

bool CRemoteGuessBrake::Paused(std::uint32_t address, std::uint64_t nowMs) const {
  const std::size_t at = IndexOf(address);
  return at < rows_.size() && nowMs < rows_[at].untilMs;
}

int CRemoteGuessBrake::Refusals(std::uint32_t address) const {
  const std::size_t at = IndexOf(address);
  return at < rows_.size() ? rows_[at].refusals : 0;
}

}  // namespace qor
