// What the driver is given besides the admitted addresses: one user's rules at admission, and the
// lists that apply to every client (default open sites, fixed-pass hosts, free and forbidden MACs).
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <memory>

#include "console/common/net_text.h"
#include "console/database/queued_address.h"
#include "console/engine/driver_api.h"

namespace qor {
namespace {

// The driver's table of default open sites holds this many addresses.
constexpr std::size_t MAX_DEFAULT_SITES_SENT = 20;

// The driver's 6-byte form of each usable MAC text, back to back; malformed texts are left out.
std::vector<std::uint8_t> MacBytes(const std::vector<std::string>& texts, std::int32_t& count) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(texts.size() * 6);
  count = 0;
  for (const std::string& text : texts) {
    const auto mac = MacBytesOfText(text);
    if (!mac) continue;
    bytes.insert(bytes.end(), mac->begin(), mac->end());
    ++count;
  }
  return bytes;
}

}  // namespace

int CQorMonitorView::SendAccessControlToDriver(const std::string& userId, const std::string& loginName,
                                               const std::string& addressText) {
  if (databaseConnected_ == 0) return 0;
  // The address texts of admission are dotted, except those the portal queued as a number; both read
  // as the queue reads them, so the rules reach the address that was admitted.
  const auto address = QueuedAddress(addressText);
  if (!address) return 0;
  // 24,728 bytes: on the heap, zero-filled, for this transfer only.
  auto block = std::make_unique<AccessControlBlock>();
  std::uint32_t found = 0;
  if (store_.LoadUserRules(userId, loginName, found, *block) != 1 || found == 0) return 0;
  block->clientIp = *address;
  if (Dll().DLL_FUNC_49(driver_, block.get()) != 0) return 1;
  NotifyDriverRefusal(NOTICE_RULES);
  return 0;
}

void CQorMonitorView::SendAllowedSitesToDriver() {
  if (billingRunning_ == 0) return;
  std::vector<std::string> sorted;
  MergeSortedIpList(defaultSites_, sorted);
  const std::size_t count = std::min(sorted.size(), MAX_DEFAULT_SITES_SENT);
  std::vector<std::uint32_t> addresses;
  for (std::size_t i = 0; i < count; ++i) addresses.push_back(ParseAddress(sorted[i]).value_or(0xFFFFFFFFu));
  if (driver_ == nullptr) return;
  if (Dll().DLL_FUNC_47(driver_, addresses.data(), static_cast<std::int32_t>(addresses.size())) == 0) {
    NotifyDriverRefusal(NOTICE_DEFAULT_SITES);
  }
}

void CQorMonitorView::SendFixedHostsToDriver() {
  if (billingRunning_ == 0) return;
  fixedHosts_.Clear();
  std::vector<std::string> names;
  std::vector<std::string> texts;
  std::vector<std::uint32_t> down;
  std::vector<std::uint32_t> up;
  if (databaseConnected_ != 0) store_.LoadFreeIps(names, texts, down, up);
  const std::size_t rows = std::min({names.size(), texts.size(), down.size(), up.size()});
  for (std::size_t i = 0; i < rows; ++i) fixedHosts_.AddRow(texts[i], names[i], down[i], up[i]);
  const std::vector<std::uint32_t> addresses = fixedHosts_.Addresses(MAX_FIXED_HOSTS_SENT);
  if (driver_ == nullptr) return;
  if (Dll().DLL_FUNC_57(driver_, addresses.data(), static_cast<std::int32_t>(addresses.size())) == 0) {
    NotifyDriverRefusal(NOTICE_FIXED_HOSTS);
  }
}

void CQorMonitorView::SendFreeMacsToDriver() {
  if (billingRunning_ == 0) return;
  freeMacs_ = FreeMacList{};
  if (databaseConnected_ != 0) store_.LoadFreeMacs(freeMacs_.names, freeMacs_.macs);
  if (driver_ == nullptr) return;
  // An empty list is sent too: it clears the driver's.
  std::int32_t count = 0;
  const std::vector<std::uint8_t> bytes = MacBytes(freeMacs_.macs, count);
  if (Dll().DLL_FUNC_30(driver_, bytes.data(), count) == 0) NotifyDriverRefusal(NOTICE_FREE_MACS);
}

void CQorMonitorView::SendForbiddenMacsToDriver() {
  if (billingRunning_ == 0) return;
  std::vector<std::string> macs;
  if (databaseConnected_ != 0) store_.LoadForbiddenMacs(macs);
  if (driver_ == nullptr) return;
  std::int32_t count = 0;
  const std::vector<std::uint8_t> bytes = MacBytes(macs, count);
  if (Dll().DLL_FUNC_56(driver_, bytes.data(), count) == 0) NotifyDriverRefusal(NOTICE_FORBIDDEN_MACS);
}

}  // namespace qor
