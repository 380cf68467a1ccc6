#pragma once
// Packing one user's rule rows (`useracl1`, `useracl2`, `useracl3`) into the block the filter
// driver takes at admission.

#include <cstdint>
#include <string>
#include <vector>

#include "dll/include/qormonitor32_layouts.h"

namespace qor {

// The rows read for one rule key. Texts are the bytes as stored (GBK): the driver matches keyword
// bytes, and the block's size limits count those bytes.
struct AccessRuleRows {
  struct Switches {  // the first `useracl1` row
    std::string mode, icmp, udp, igmp, qq, msn, yahoo, bt, emule, ftp, flashget, proxy, socks;
  };
  struct Site {  // one `useracl2` row
    std::string site;
    std::string flag;
  };
  Switches switches;
  std::vector<Site> sites;
  std::vector<std::int32_t> ports;  // `useracl3` values in row order
};

// Fills block from rows: mode and the protocol switches (only the exact text "y" sets one), the
// built-in keywords of the qq, bt and flashget switches, then each site: cut at its first "(" (or,
// when it has none, its first full-width "（"), trimmed, and added to keyword list 1 to 5 by its flag
// or else, when it is an IPv4 address or an "a.b.*.*" pattern, to the address words. Ports 1..65534,
// the first 32. Whatever does not fit is dropped. block must be zero-filled; clientIp, the header and
// status are left alone.
void PackAccessControl(const AccessRuleRows& rows, AccessControlBlock& block);

}  // namespace qor
