#pragma once
// What the installed qordb has of the optional columns and tables that older edition scripts lack.
// The probes at each connect set it; every statement that touches one of them has a short form.

#include <cstdint>

namespace qor {

struct SchemaCaps {
  std::uint32_t historyHasMac = 0;           // `mac` of `history`
  std::uint32_t historyHasFlag = 1;          // `flag`, `facttime`, `factdata`, `discount` of `history`
  std::uint32_t loginHasMac = 0;             // `mac` of `login`; rules keyed by user id, with groups
  std::uint32_t refreshTableExists = 0;      // table `refresh`
  std::uint32_t usersocketHasLoginName = 0;  // `loginname` of `usersocket`
  std::uint32_t logoutHasFlag = 0;           // `flag` of `logout`
  std::uint32_t historyHasSessionKey = 0;    // `sessionkey` of `history`: updates find their own row
};

}  // namespace qor
