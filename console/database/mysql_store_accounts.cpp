// Account and prepaid-card lookups, the console's `login` rows and the portal's login and logout
// queues.
#include "console/database/mysql_store.h"

#include <cstring>

#include "console/common/net_text.h"
#include "console/database/lower_ascii.h"
#include "console/database/queued_address.h"

namespace qor {
namespace {

// A record of one queued row: ipaddr, userid, type, remaintime, remaindata, mac, account login name.
std::unique_ptr<CSessionRecord> QueuedRecord(const SqlResult& row, std::uint32_t address, bool mac) {
  auto record = std::make_unique<CSessionRecord>();
  record->addressText = row.Text(0);
  record->address = address;
  record->userId = row.Text(1);
  record->userType = row.Text(2);
  record->timeAtLogin = row.U32(3);
  record->dataAtLogin = row.U32(4);
  if (mac && !row.Bytes(5).empty()) {
    record->boundMac = LowerAscii(row.Text(5));
    record->boundMacPending = 1;
  }
  record->loginName = row.Text(6);
  return record;
}

}  // namespace

int CMySqlStore::LookupUser(const std::string& loginName, std::string& password, std::string& userId,
                            std::string& userType, std::int32_t* allowedLogins) {
  // One round trip: the account and, only when it has a limit, the number of its login rows.
  auto rows = Query(Statement()
                        .raw("select userid,password,type,onlines,if(onlines>0,(select count(ipaddr) from login "
                             "where login.userid=users.userid),0) from users where loginname=")
                        .key(loginName)
                        .raw(" and checked='n'"));
  if (!rows) {
    LogError();
    return 0;
  }
  if (!rows->Next()) return 0;
  userId = rows->Text(0);
  password = rows->Text(1);
  userType = rows->Text(2);
  const std::int32_t onlines = rows->Int(3);
  if (allowedLogins != nullptr) *allowedLogins = onlines;
  if (onlines > 0 && rows->Int(4) >= onlines) return -1;
  return 1;
}

int CMySqlStore::LookupBatchUser(const std::string& loginName, std::string& password) {
  auto rows = Query(
      Statement().raw("select password from batusers where loginname=").key(loginName).raw(" and active='n'"));
  if (!rows || !rows->Next()) return 0;
  password = rows->Text(0);
  return 1;
}

int CMySqlStore::GetUserIdAndType(const std::string& loginName, std::string& userId, std::string& userType) {
  auto rows = Query(
      Statement().raw("select userid,type from users where loginname=").key(loginName).raw(" and checked='n'"));
  if (!rows) {
    LogError();
    return 0;
  }
  if (!rows->Next()) return 0;
  userId = rows->Text(0);
  userType = rows->Text(1);
  return 1;
}

int CMySqlStore::GetLoginNameByUserId(const std::string& userId, std::string& loginName) {
  auto rows =
      Query(Statement().raw("select loginname from users where userid=").key(userId).raw(" and checked='n'"));
  if (!rows) {
    LogError();
    return 0;
  }
  if (!rows->Next()) return 0;
  loginName = rows->Text(0);
  return 1;
}

int CMySqlStore::InsertLogin(const std::string& addressText, const std::string& userId, const std::string& userType,
                             std::int32_t remainSeconds, std::int32_t remainKilobytes,
                             const std::string& loginTimeText) {
  const bool ok = Execute(Statement()
                              .raw("insert into login(ipaddr,userid,type,remaintime,remaindata,processed,logintime,"
                                   "maskword) values(")
                              .text(addressText)
                              .raw(",")
                              .text(userId)
                              .raw(",")
                              .text(userType)
                              .raw(",")
                              .i32(remainSeconds)
                              .raw(",")
                              .i32(remainKilobytes)
                              .raw(",'y',")
                              .text(loginTimeText)
                              .raw(",'')"));
  if (!ok) LogError();
  return ok ? 1 : 0;
}

int CMySqlStore::FetchPendingLogins(std::vector<std::unique_ptr<CSessionRecord>>& records) {
  records.clear();
  // Under the write lock the portal's inserts wait, so the marking below takes exactly the rows read.
  // The account's login name comes in the same select; a locked table may not be named by an alias.
  if (!LockQueue("lock tables login write, users read")) {
    LogError();
    Unlock();
    return 0;
  }
  const bool mac = caps_.loginHasMac != 0;
  auto rows = Query(Statement()
                        .raw("select ipaddr,userid,type,remaintime,remaindata,")
                        .raw(mac ? "mac," : "null,")
                        .raw("(select loginname from users where users.userid=login.userid and checked='n' "
                             "limit 1) from login where processed is null or processed<>'y'"));
  if (!rows) {
    LogError();
    Unlock();
    return 0;
  }
  std::vector<std::unique_ptr<CSessionRecord>> taken;
  // Rows whose address is no client, and rows without credit, are marked 'd' by the consuming update
  // and then deleted.
  SqlStatement markBad = Statement().raw("update login set processed=case when ");
  bool anyBad = false;
  bool noCredit = false;
  bool anyRow = false;
  while (rows->Next()) {
    anyRow = true;
    const auto address = QueuedAddress(rows->Bytes(0));
    if (!address) {
      // Such a row would take the key of a free slot or of no client at all.
      markBad.raw(anyBad ? " or " : "");
      if (rows->IsNull(0)) {
        markBad.raw("ipaddr is null");
      } else {
        // Byte for byte: the column's collation would also take "10.0.0.1" for "10.0.0.1 ".
        markBad.raw("binary ipaddr=").bytes(rows->Bytes(0));
      }
      anyBad = true;
      continue;
    }
    if (rows->IsNull(6)) continue;  // no usable account: marked below, no record
    if (rows->Int(3) < 0 || rows->Int(4) < 0) {
      // No credit: refused as the portal would refuse it, and its row goes like a bad address's.
      noCredit = true;
      continue;
    }
    taken.push_back(QueuedRecord(*rows, *address, mac));
  }
  if (noCredit) {
    markBad.raw(anyBad ? " or " : "").raw("remaintime<0 or remaindata<0");
    anyBad = true;
  }
  QueueRead("login");
  bool ok = true;
  if (anyBad) {
    // One consuming statement still: the rows read become 'y', or 'd' when they are to go. After
    // it every row is 'y' or 'd', so the delete takes only those just marked. Should the delete
    // fail, they read as queued again and are dropped by the next call.
    ok = Execute(markBad.raw(" then 'd' else 'y' end where processed is null or processed<>'y'"));
    if (!ok || !ExecuteFixed("delete from login where processed='d'")) LogError();
  } else if (anyRow) {
    ok = ExecuteFixed("update login set processed='y' where processed is null or processed<>'y'");
    if (!ok) LogError();
  }
  Unlock();
  if (!ok) return 0;
  records = std::move(taken);
  return 1;
}

int CMySqlStore::FetchLogoutRequests(std::vector<std::string>& addresses, std::vector<std::uint32_t>& flags) {
  addresses.clear();
  flags.clear();
  if (!LockQueue("lock tables logout write")) {
    LogError();
    Unlock();
    return 0;
  }
  auto rows = Query(Statement().raw(caps_.logoutHasFlag != 0 ? "select ipaddr,flag from logout"
                                                               : "select ipaddr from logout"));
  if (!rows) {
    LogError();
    Unlock();
    return 0;
  }
  std::vector<std::string> takenAddresses;
  std::vector<std::uint32_t> takenFlags;
  while (rows->Next()) {
    takenAddresses.push_back(rows->Text(0));
    takenFlags.push_back(rows->U32(1));
  }
  QueueRead("logout");
  bool ok = true;
  if (!takenAddresses.empty()) {
    ok = ExecuteFixed("delete from logout");
    if (!ok) LogError();
  }
  Unlock();
  if (!ok) return 0;
  addresses = std::move(takenAddresses);
  flags = std::move(takenFlags);
  return 1;
}

}  // namespace qor
