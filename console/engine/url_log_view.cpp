// The URL log of the sessions, the extensions the driver leaves out of it, and the driver's events
// that say a URL log is ready.
#include <vector>

#include "console/common/gbk.h"
#include "console/common/write_file_whole.h"
#include "console/engine/access_record.h"
#include "console/engine/driver_api.h"
#include "console/engine/dialog_runner.h"
#include "console/engine/driver_event_thread.h"
#include "console/engine/qor_monitor_view.h"
#include "console/engine/url_log.h"

namespace qor {

void CQorMonitorView::WriteUrlLog(std::uint32_t address) {
  if (driver_ == nullptr) return;
  std::vector<std::uint8_t> block(URL_LOG_BLOCK_BYTES, 0);
  if (Dll().DLL_FUNC_70(driver_, address, block.data()) == 0) return;
  const std::vector<UrlLogEntry> entries = ParseUrlLogBlock(block);
  if (entries.empty() || basic_.siteLogging == 0) return;
  const CSessionRecord* record = table_->RecordOf(address);
  if (record == nullptr || record->recorded == 0) return;

  const std::string addressText = AddressToRecord(*record);
  if (store_.UrlLogToDatabase() == 0 && !visitLog_.IsOpen() && !OpenVisitLog()) return;
  const std::int64_t now = clock_.Now();
  const std::uint64_t uptime = clock_.UptimeSeconds();
  for (const UrlLogEntry& entry : entries) {
    const std::string timeText = FormatLocalTime(clock_.Local(UrlEntryWallTime(entry.time, now, uptime)));
    const std::string url = EscapeClientText(entry.url);
    if (store_.UrlLogToDatabase() != 0) {
      if (store_.InsertUserLog(record->userId, timeText, "未知", addressText, url, "", "http") != 0) continue;
      // The failed insert switched the store to the file: this URL and the rest go to the visit log.
      if (!visitLog_.IsOpen() && !OpenVisitLog()) return;
    }
    if (!visitLog_.IsOpen()) return;
    if (!WriteVisitLog(UrlLogLineText(visitLog_.TabFormat(), record->userId, addressText, timeText, url))) return;
  }
}

void CQorMonitorView::SendUrlLogExtensionsToDriver() {
  if (driver_ == nullptr) return;
  const std::string text =
      LogExtensionsForDriver(ReadLogExtBytes(programFolder_ + "logext.txt", LOG_EXT_DRIVER_BYTES));
  Dll().DLL_FUNC_69(driver_, text.c_str());
}

void CQorMonitorView::OnUrlLogExtensions() {
  if (dialogs_ == nullptr) return;
  const std::string path = programFolder_ + "logext.txt";
  std::string text = Utf8FromGbk(ReadLogExtBytes(path, LOG_EXT_DIALOG_BYTES));
  if (!dialogs_->RunUrlLogExtensions(text)) return;
  if (!WriteFileWhole(path, GbkFromUtf8(text))) {
    notifier_.Notify("不记录URL日志的文件扩展名列表无法写入文件logext.txt，修改没有保存!");
  }
  if (billingRunning_ != 0) SendUrlLogExtensionsToDriver();
}

void CQorMonitorView::OnDriverEvents(const QByteArray& batch) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(batch.constData());
  for (const DriverEvent& event : ParseDriverEvents({bytes, static_cast<std::size_t>(batch.size())})) {
    if (event.type == DRIVER_EVENT_URL_LOG) WriteUrlLog(event.value);
  }
}

}  // namespace qor
