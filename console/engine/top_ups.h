#pragma once
// The portal's top-ups as the console applies them: the rows one tick takes from the queue are added
// up per account first, and each account's allowance is held to 0..4294967295 once, after the whole
// sum. A deduction and a top-up of the same tick then give the same allowance in either order.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// An allowance after a top-up (or a deduction, when amount is negative), held to 0..4294967295.
std::uint32_t AllowancePlus(std::uint32_t allowance, std::int64_t amount);

struct TopUpTotal {
  std::string userId;
  std::int64_t seconds = 0;
  std::int64_t kilobytes = 0;
};

// The rows (parallel user ids, seconds and kilobytes; the shortest list decides how many) added up
// per user id, compared byte for byte as sessions keep it, in the order each user id first appears.
// Accounts whose sums are both 0 are left out.
std::vector<TopUpTotal> SumTopUpsPerAccount(const std::vector<std::string>& userIds,
                                            const std::vector<std::int32_t>& seconds,
                                            const std::vector<std::int32_t>& kilobytes);

}  // namespace qor
