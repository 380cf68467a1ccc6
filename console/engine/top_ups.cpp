#include "console/engine/top_ups.h"

#include <algorithm>
#include <unordered_map>

namespace qor {

std::uint32_t AllowancePlus(std::uint32_t allowance, std::int64_t amount) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(allowance + amount, 0, 0xFFFFFFFFLL));
}

std::vector<TopUpTotal> SumTopUpsPerAccount(const std::vector<std::string>& userIds,
                                            const std::vector<std::int32_t>& seconds,
                                            const std::vector<std::int32_t>& kilobytes) {
  const std::size_t n = std::min({userIds.size(), seconds.size(), kilobytes.size()});
  std::vector<TopUpTotal> totals;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [it, added] = index.try_emplace(userIds[i], totals.size());
    if (added) totals.push_back(TopUpTotal{userIds[i]});
    // Sums of 32-bit amounts: no queue a portal fills in one tick reaches the 64-bit range.
    totals[it->second].seconds += seconds[i];
    totals[it->second].kilobytes += kilobytes[i];
  }
  std::erase_if(totals, [](const TopUpTotal& t) { return t.seconds == 0 && t.kilobytes == 0; });
  return totals;
}

}  // namespace qor
