// Per-user rules for the filter driver, bandwidth classes, connection limits and the free and
// forbidden lists.
#include "console/database/mysql_store.h"

#include "console/database/lower_ascii.h"

namespace qor {
namespace {

// Used when `bandlist` gives no class. The last is 65538, not 65536: both give 8,388,608 bytes/s.
constexpr std::uint32_t BUILT_IN_BANDS[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65538};

}  // namespace

std::optional<bool> CMySqlStore::ReadRuleRows(const std::string& key, AccessRuleRows& rows) {
  auto acl1 = Query(Statement()
                        .raw("select mode,icmp,udp,igmp,qq,msn,yahoo,bt,emule,ftp,flashget,proxy,socks from "
                             "useracl1 where userid=")
                        .key(key));
  if (!acl1) return std::nullopt;
  if (!acl1->Next()) return false;
  auto& s = rows.switches;
  std::string* const columns[] = {&s.mode, &s.icmp, &s.udp,      &s.igmp,  &s.qq,    &s.msn,  &s.yahoo,
                                  &s.bt,   &s.emule, &s.ftp, &s.flashget, &s.proxy, &s.socks};
  for (unsigned i = 0; i < std::size(columns); ++i) *columns[i] = std::string(acl1->Bytes(i));

  // The site and port rows are optional parts: a failure leaves them empty.
  if (auto acl2 = Query(Statement().raw("select site,flag from useracl2 where userid=").key(key))) {
    while (acl2->Next()) rows.sites.push_back({std::string(acl2->Bytes(0)), std::string(acl2->Bytes(1))});
  }
  if (auto acl3 = Query(Statement().raw("select port from useracl3 where userid=").key(key))) {
    while (acl3->Next()) rows.ports.push_back(acl3->Int(0));
  }
  return true;
}

std::optional<SqlResult> CMySqlStore::ReadGroupId(const std::string& userId) {
  return Query(Statement().raw("select gpid from users where userid=").key(userId));
}

std::optional<SqlResult> CMySqlStore::ReadBandRow(const std::string& loginName) {
  return Query(Statement().raw("select banddown,bandup from userband where loginname=").key(loginName));
}

int CMySqlStore::LoadUserRules(const std::string& userId, const std::string& loginName, std::uint32_t& found,
                               AccessControlBlock& block) {
  found = 0;
  if (userRulesOn_ == 0) return 1;
  // Older schemas key the rules by login name and have no groups.
  const bool byUserId = caps_.loginHasMac != 0;
  AccessRuleRows rows;
  std::optional<bool> read = ReadRuleRows(byUserId ? userId : loginName, rows);
  if (!read) {
    LogError();
    return 0;
  }
  if (!*read && byUserId) {
    auto group = ReadGroupId(userId);
    if (!group) {
      LogError();
      return 0;
    }
    if (group->Next()) {
      read = ReadRuleRows("gp_" + group->Text(0), rows);
      if (!read) {
        LogError();
        return 0;
      }
    }
  }
  if (!*read) return 1;
  found = 1;
  PackAccessControl(rows, block);
  return 1;
}

int CMySqlStore::GetUserBandwidth(const std::string& userId, const std::string& loginName, std::uint32_t& down,
                                  std::uint32_t& up) {
  if (bandListOn_ == 0) {
    down = up = 0;
    return 0;
  }
  bool lastOk = false;
  auto own = ReadBandRow(loginName);
  lastOk = own.has_value();
  if (!own) LogError();
  if (own && own->Next()) {
    down = own->U32(0);
    up = own->U32(1);
  } else {
    // No row of its own: the group's, when the account has a group row.
    auto group = ReadGroupId(userId);
    lastOk = group.has_value();
    if (!group) {
      LogError();
    } else if (group->Next()) {
      auto band = ReadBandRow("gp_" + group->Text(0));
      lastOk = band.has_value();
      if (!band) {
        LogError();
      } else if (band->Next()) {
        down = band->U32(0);
        up = band->U32(1);
      }
    }
  }
  down = BandBytesPerSecond(down);
  up = BandBytesPerSecond(up);
  return lastOk ? 1 : 0;
}

int CMySqlStore::GetUserSocket(const std::string& /*userId*/, const std::string& loginName, std::int32_t& limit) {
  limit = 0;
  if (caps_.usersocketHasLoginName == 0) return 0;
  auto rows = Query(Statement().raw("select socket from usersocket where loginname=").key(loginName));
  if (!rows) {
    LogError();
  } else if (rows->Next()) {
    limit = rows->Int(0);
  }
  return limit >= 1 ? 1 : 0;
}

bool CMySqlStore::LoadBandList() {
  bandList_.clear();
  auto rows = Query(Statement().raw("select bandid,bandwidth from bandlist order by bandid asc"));
  const bool told = rows.has_value() || LastFailureIsMissingSchema();
  if (rows) {
    while (rows->Next()) {
      // A zero class takes no position, so the positions after it move up.
      if (const std::uint32_t bandwidth = rows->U32(1); bandwidth != 0) bandList_.push_back(bandwidth);
    }
  }
  if (bandList_.empty()) bandList_.assign(std::begin(BUILT_IN_BANDS), std::end(BUILT_IN_BANDS));
  return told;
}

std::uint32_t CMySqlStore::BandBytesPerSecond(std::uint32_t value) const {
  if (value < 1 || value > bandList_.size()) return value;
  // kbit/s to bytes/s as the driver counts them: whole kilobytes of 1,024 bytes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(bandList_[value - 1] / 8) * 1024u;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

void CMySqlStore::LoadFreeMacs(std::vector<std::string>& names, std::vector<std::string>& macs) {
  auto rows = Query(Statement().raw("select mac,name from freemac"));
  if (!rows) return;
  while (rows->Next()) {
    macs.push_back(LowerAscii(rows->Text(0)));
    names.push_back(rows->Text(1));
  }
}

void CMySqlStore::LoadForbiddenMacs(std::vector<std::string>& macs) {
  auto rows = Query(Statement().raw("select mac from forbidmac"));
  if (!rows) return;
  while (rows->Next()) macs.push_back(LowerAscii(rows->Text(0)));
}

void CMySqlStore::LoadFreeIps(std::vector<std::string>& names, std::vector<std::string>& addresses,
                              std::vector<std::uint32_t>& down, std::vector<std::uint32_t>& up) {
  auto rows = Query(Statement().raw("select ipaddr,name,banddown,bandup from freeip"));
  if (!rows) return;
  while (rows->Next()) {
    addresses.push_back(rows->Text(0));
    names.push_back(rows->Text(1));
    down.push_back(BandBytesPerSecond(rows->U32(2)));
    up.push_back(BandBytesPerSecond(rows->U32(3)));
  }
}

}  // namespace qor
