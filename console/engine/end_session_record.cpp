// The access record of an ending session (its history row and visited destinations) and the periodic
// save of the history rows.
#include <arpa/inet.h>

#include <vector>

#include "console/engine/access_record.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"

namespace qor {

namespace {

// The destinations the driver saw for one client, with their names.
struct VisitedDestinations {
  std::int32_t count = 0;
  std::vector<std::uint32_t> addresses = std::vector<std::uint32_t>(1024);
  std::vector<std::uint8_t> names = std::vector<std::uint8_t>(1024 * 32);
};

}  // namespace

std::string CQorMonitorView::AddressToRecord(const CSessionRecord& record) {
  // A plug-and-play client (a.b.254.d) is recorded with its real address: the console's own host table
  // knows it, else the driver's translation table.
  if (basic_.plugPlay != 0 && ((ntohl(record.address) >> 8) & 0xFF) == 254) {
    if (const PlugPlayHost* host = FindPlugPlayHostByTranslated(record.address)) return AddressText(host->host);
    std::uint32_t real = 0;
    if (driver_ != nullptr && Dll().DLL_FUNC_59(driver_, record.address, &real) != 0 && real != 0) {
      return AddressText(real);
    }
    return AddressText(record.address);
  }
  return record.addressText;
}

bool CQorMonitorView::OpenVisitLog() {
  visitLog_.SetFailureObserver([this] { notifier_.Notify(VISIT_LOG_WRITE_FAILURE_TEXT); });
  if (visitLog_.Open(basic_.visitLogPath)) return true;
  // A missing or read-only folder turns site-visit logging off, without a message.
  basic_.siteLogging = 0;
  return false;
}

bool CQorMonitorView::WriteVisitLog(const std::string& utf8) {
  if (visitLog_.Write(utf8)) return true;
  basic_.siteLogging = 0;
  return false;
}

void CQorMonitorView::WriteAccessRecord(int slot) {
  if (databaseConnected_ == 0 || slot < 0 || slot >= MAX_SESSIONS) return;
  CSessionRecord* record = table_->records[static_cast<std::size_t>(slot)].get();
  if (record == nullptr) return;

  const std::string addressText = AddressToRecord(*record);
  // The bill ends where the guest left (its logout read, its last activity), not where the end got its
  // turn; its length is measured on the monotonic clock, the wall clock only names the two moments.
  const CSessionRecord::BillEnd billEnd = record->BilledEnd(clock_.Now(), clock_.MonotonicMs());
  const std::int64_t endTime = billEnd.time;
  const std::string start = FormatLocalTime(clock_.Local(record->loginTime));
  const std::string end = FormatLocalTime(clock_.Local(endTime));
  // A guest that waited for the driver to admit it again had no passage meanwhile: that is not billed.
  const std::uint32_t seconds =
      SessionBilledSeconds(*record, billEnd.ms, basic_.minusOneMinute != 0);
  const std::uint32_t kilobytes = KilobytesUsed(*record);
  if (record->recorded != 0) {
    if (record->historyWritten != 0) {
      store_.UpdateHistory(addressText, *record, endTime, seconds, kilobytes);
    } else if (store_.InsertHistory(addressText, *record, seconds, kilobytes) != 0) {
      record->historyWritten = 1;
    }
  }

  if (basic_.siteLogging == 0) return;
  if (store_.UrlLogToDatabase() == 0 && !visitLog_.IsOpen() && !OpenVisitLog()) return;
  std::string destinations;
  if (!RecordDestinations(slot, *record, addressText, start, end, destinations)) return;
  if (store_.UrlLogToDatabase() == 0 && visitLog_.IsOpen() && !destinations.empty()) {
    if (!WriteVisitLog(
            AccessRecordText(visitLog_.TabFormat(), record->userId, addressText, start, end, destinations))) {
      return;
    }
  }
  if (basic_.urlLogging != 0) WriteUrlLog(record->address);
}

bool CQorMonitorView::RecordDestinations(int slot, const CSessionRecord& record, const std::string& addressText,
                                         const std::string& start, const std::string& end,
                                         std::string& destinations) {
  const UrlHistory* history = table_->urlHistories[static_cast<std::size_t>(slot)].get();
  if (history == nullptr) return true;
  VisitedDestinations visited;
  if (driver_ == nullptr || Dll().DLL_FUNC_60(driver_, record.address, &visited.count, visited.addresses.data(),
                                              visited.names.data()) == 0) {
    visited.count = 0;  // no names: the addresses stand in their place
  }
  visited.count = std::clamp(visited.count, 0, 1024);
  const std::size_t n = std::min({history->addresses.size(), history->protocols.size(), history->ports.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t address = history->addresses[i];
    const std::uint32_t protocol = history->protocols[i];
    const std::uint32_t port = StoredPortToHost(history->ports[i]);
    std::string name;
    if (const std::uint32_t pos = FindSortedAddress(visited.addresses.data(), visited.count, address)) {
      name = EscapeClientText(
          HostNameField(std::span<const std::uint8_t, 32>(visited.names.data() + (pos - 1) * 32, 32)));
    }
    if (store_.UrlLogToDatabase() != 0) {
      const UserLogProtocol p = UserLogProtocolOf(protocol, port);
      const std::string site = name.empty() ? AddressText(address) : name;
      if (store_.InsertUserLog(record.userId, start, end, addressText, site, p.port, p.protocol) != 0) continue;
      // The insert failed and switched the store to the file: this destination and the rest go to the
      // visit log rather than nowhere.
      if (!visitLog_.IsOpen() && !OpenVisitLog()) return false;
    }
    destinations += DestinationItem(name, address, protocol, port);
  }
  return true;
}

void CQorMonitorView::FlushIpLog() {
  if (databaseConnected_ == 0) return;
  const std::int64_t now = clock_.Now();
  const std::uint64_t nowMs = clock_.MonotonicMs();
  for (int row = 0; row < model_.RowCount(); ++row) {
    CSessionRecord* record = model_.RecordAt(row);
    if (record == nullptr || record->recorded == 0 || record->BilledSpanSeconds(nowMs) < 600) continue;
    const std::string addressText = AddressToRecord(*record);
    // A session whose logout was read is saved up to that read, as its end will write it.
    const bool loggedOut = record->billingEndMs != 0;
    const std::uint32_t seconds = SessionBilledSeconds(*record, loggedOut ? record->billingEndMs : nowMs, false);
    const std::uint32_t kilobytes = KilobytesUsed(*record);
    if (record->historyWritten != 0) {
      store_.UpdateHistory(addressText, *record, loggedOut ? record->billingEndTime : now, seconds, kilobytes);
    } else if (store_.InsertHistory(addressText, *record, seconds, kilobytes) != 0) {
      record->historyWritten = 1;
    }
  }
}

}  // namespace qor
