// The driver's network set-up at billing start: the DriverConfigRecord, then the WAN interface
// settings with the LAN and WAN device names, the WAN address, the gateway and its MAC.
#include "console/engine/qor_monitor_view.h"

#include <cstring>
#include <utility>

#include "console/common/net_text.h"
#include "console/common/network_settings_files.h"
#include "console/dhcp/dhcp_server.h"
#include "console/engine/driver_api.h"
#include "console/engine/driver_config_record.h"
#include "console/engine/wan_setup.h"

namespace qor {
namespace {

// The gateway MAC as the driver's request takes it: its first four bytes as the word, the last two
// as the half, each in the MAC's own byte order.
DriverWordPair MacWordPair(const MacAddress& mac) {
  DriverWordPair pair{};
  std::memcpy(&pair.word, mac.data(), 4);
  std::memcpy(&pair.half, mac.data() + 4, 2);
  return pair;
}

}  // namespace

int CQorMonitorView::QueryMacBySendArp(std::uint32_t address, MacAddress& mac) {
  return hostNetwork_->QueryMacBySendArp(address, mac) ? 1 : 0;
}

std::uint32_t CQorMonitorView::GetHostDnsServer() { return hostNetwork_->GetHostDnsServer(); }

void CQorMonitorView::SetHostNetwork(IHostNetwork* network) {
  hostNetwork_ = network != nullptr ? network : &systemNetwork_;
}

void CQorMonitorView::ConfigureDriverNetwork() {
  if (SendDriverConfigRecord()) ConfigureDriverWan();
}

bool CQorMonitorView::SendDriverConfigRecord() {
  if (billingRunning_ == 0) return false;
  DriverConfigInputs in;
  in.basic = basic_;
  in.properties = ReadDriverProperties(programFolder_);
  in.isolationSegment = static_cast<std::uint8_t>(dhcp_->Segment());
  const auto lan = ParseAddress(basic_.lanAddress);
  if (!lan || *lan == 0xFFFFFFFFu || QueryMacBySendArp(*lan, in.lanMac) == 0) {
    notifier_.Notify(LAN_MAC_FAILURE_TEXT);
    return false;
  }
  in.lanAddress = *lan;
  if (basic_.mode == 0) in.hostDns = GetHostDnsServer();
  // How plug-and-play hosts resolve names (BuildDriverConfigRecord sends them only with plug-and-play on).
  in.gatewayForwardsDns = plugPlaySettings_.dnsForwarding != 0 ? 1 : 0;
  in.plugPlayDns = ParseAddress(plugPlaySettings_.dnsServer).value_or(0);
  // The PPPoE service's DNS servers; the record carries them only with NAT and client PPPoE on.
  in.pppoeDns1 = pppoe_->Settings().dns1;
  in.pppoeDns2 = pppoe_->Settings().dns2;
  if (driver_ == nullptr) return false;
  const DriverConfigRecord record = ToDriverConfigRecord(BuildDriverConfigRecord(in));
  if (Dll().DLL_FUNC_21(driver_, &record) == 0) {
    notifier_.Notify(CONFIG_WRITE_FAILURE_TEXT);
    return false;
  }
  dnsResend_ = 0;
  return true;
}

void CQorMonitorView::ConfigureDriverWan() { CheckWanSegment(ConfigureWanInterface()); }

void CQorMonitorView::CheckWanSegment(std::uint32_t gateway) {
  const std::uint32_t lan = ParseAddress(basic_.lanAddress).value_or(0);
  if (gateway != 0 && basic_.mode == 0 && (basic_.clientIsolation != 0 || basic_.plugPlay != 0)) {
    // Isolated and plug-and-play clients get 255.255.0.0 segments: a gateway in the LAN's /16 collides.
    const auto* a = reinterpret_cast<const std::uint8_t*>(&lan);
    const auto* g = reinterpret_cast<const std::uint8_t*>(&gateway);
    if (a[0] == g[0] && a[1] == g[1]) notifier_.Notify(SEGMENT_OVERLAP_TEXT);
  }
}

std::uint32_t CQorMonitorView::ConfigureWanInterface() {
  const std::uint32_t gateway = SendWanInterface();
  return wanReadBack_.due ? ReadBackWanInterface() : gateway;
}

std::uint32_t CQorMonitorView::SendWanInterface() {
  wanReadBack_ = WanReadBack{};
  const auto connection = ReadWanConnection(programFolder_);
  if (!connection) {
    notifier_.Notify(WAN_FILE_FAILURE_TEXT);
    return 0;
  }
  const bool gatewayMode = basic_.mode == 0;
  const std::uint32_t lan = ParseAddress(basic_.lanAddress).value_or(0xFFFFFFFFu);
  const auto adapters = hostNetwork_->ReadAdapters();
  const WanSetupPlan plan =
      PlanWanSetup(*connection, lan, adapters.value_or(std::vector<AdapterInfo>{}), gatewayMode,
                   [this](std::uint32_t address, MacAddress& mac) { return QueryMacBySendArp(address, mac) != 0; });
  if (plan.lanDevice.empty() || plan.wanDevice.empty()) {
    notifier_.Notify(ADAPTER_FAILURE_TEXT);
    return 0;
  }
  if (connection->adsl) {
    if (driver_ == nullptr) return 0;
    // The dial-up interface appears only once connected: the driver learns its side later.
    const DriverWordPair mac = MacWordPair(UNKNOWN_GATEWAY_MAC);
    if (Dll().DLL_FUNC_65(driver_, plan.wanDevice.c_str(), plan.lanDevice.c_str(), 0, 0, &mac) == 0) {
      notifier_.Notify(WAN_SETTINGS_FAILURE_TEXT);
      return 0;
    }
    if (gatewayMode && basic_.upnp != 0) StartUpnpGateway("");
    dnsResend_ = 1;
    return ADSL_WAN_STAND_IN;
  }
  if (plan.wanAddress == 0) {
    notifier_.Notify(WAN_ADDRESS_FAILURE_TEXT);
    return 0;
  }
  if (driver_ == nullptr) return 0;
  const DriverWordPair mac = MacWordPair(plan.gatewayMac);
  if (Dll().DLL_FUNC_65(driver_, plan.wanDevice.c_str(), plan.lanDevice.c_str(), plan.wanAddress, plan.gateway,
                        &mac) == 0) {
    notifier_.Notify(WAN_SETTINGS_FAILURE_TEXT);
    return 0;
  }
  wanReadBack_ = WanReadBack{true, plan.wanAddress, plan.gateway};
  return 0;
}

std::uint32_t CQorMonitorView::ReadBackWanInterface() {
  const WanReadBack sent = std::exchange(wanReadBack_, WanReadBack{});
  if (!sent.due || driver_ == nullptr) return 0;
  // Read back: a driver that kept another WAN address would translate for the wrong side.
  char textA[100] = {};
  char textB[100] = {};
  std::uint32_t wanBack = 0;
  std::uint32_t gatewayBack = 0;
  DriverWordPair macBack{};
  if (Dll().DLL_FUNC_66(driver_, textA, textB, &wanBack, &gatewayBack, &macBack) == 0 ||
      wanBack != sent.wanAddress) {
    notifier_.Notify(WAN_SETTINGS_FAILURE_TEXT);
    return 0;
  }
  if (basic_.mode == 0 && basic_.upnp != 0) StartUpnpGateway(AddressText(sent.wanAddress));
  return sent.gateway;
}

}  // namespace qor
