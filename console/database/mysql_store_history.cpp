// Session history rows with the special-time discounts.
#include "console/common/net_text.h"
#include "console/database/mysql_store.h"

namespace qor {

void CMySqlStore::LoadSpecialTimes() {
  auto rows = Query(Statement().raw("select starttime1,starttime2,timelength,discount,flag from specialtime"));
  if (!rows) return;
  while (rows->Next()) {
    AddSpecialTimeRow(specialTimes_, rows->Int(0), rows->Int(1), rows->Int(2), rows->Int(3), rows->Bytes(4));
  }
}

int CMySqlStore::InsertHistory(const std::string& addressText, const CSessionRecord& record, std::uint32_t seconds,
                               std::uint32_t kilobytes) {
  const std::int64_t start = record.loginTime;
  const std::int64_t end = (record.idleExpired != 0 || record.fixedHost != 0) ? record.lastActivity : clock_.Now();
  SpecialTimeMatch match;
  if (discountsOn_ != 0) match = MatchSpecialTime(specialTimes_, start, end);
  const std::uint32_t timeCharged = ChargedAmount(match.discount, seconds);
  const std::uint32_t dataCharged = ChargedAmount(match.discount, kilobytes);

  const bool flag = caps_.historyHasFlag != 0;
  const bool mac = caps_.historyHasMac != 0;
  SqlStatement statement = Statement();
  statement.raw("insert into history(ipaddr,userid,type,starttime,endtime,usetime,datalength")
      .raw(flag ? ",facttime,factdata,discount,flag" : "")
      .raw(mac ? ",mac" : "")
      .raw(") values(")
      .text(addressText)
      .raw(",")
      .text(record.userId)
      .raw(",")
      .text(record.userType)
      .raw(",")
      .text(FormatLocalTime(clock_.Local(start)))
      .raw(",")
      .text(FormatLocalTime(clock_.Local(end)))
      .raw(",")
      .u32(seconds)
      .raw(",")
      .u32(kilobytes);
  if (flag) {
    statement.raw(",").u32(timeCharged).raw(",").u32(dataCharged).raw(",").u32(match.discount).raw(",").text(
        std::string(1, match.kind));
  }
  if (mac) statement.raw(",").text(MacText(record.mac));
  statement.raw(")");
  const bool ok = Execute(statement);
  if (!ok) LogError();
  return ok ? 1 : 0;
}

int CMySqlStore::UpdateHistory(const std::string& addressText, const std::string& startTimeText,
                               const std::string& endTimeText, std::uint32_t seconds, std::uint32_t kilobytes) {
  SqlStatement statement = Statement();
  statement.raw("update history set endtime=").text(endTimeText).raw(",usetime=").u32(seconds).raw(",datalength=").u32(
      kilobytes);
  // The charged amounts become the totals; the discount and kind of the insert stay.
  if (caps_.historyHasFlag != 0) statement.raw(",facttime=").u32(seconds).raw(",factdata=").u32(kilobytes);
  statement.raw(" where ipaddr=").text(addressText).raw(" and starttime=").text(startTimeText);
  const bool ok = Execute(statement);
  if (!ok) LogError();
  return ok ? 1 : 0;
}

}  // namespace qor
