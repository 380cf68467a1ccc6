// The commands that edit config.txt and dbconfig.txt through the shell's dialogs.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <climits>

#include "console/common/net_text.h"
#include "console/common/network_settings_files.h"
#include "console/engine/dialog_runner.h"

namespace qor {
namespace {

// Shown once when client isolation is turned on.
constexpr const char* ISOLATION_ON_TEXT =
    "您已经启用网段隔离功能!\r\n"
    "您必须把网关或路由器IP的掩码设置为255.255.0.0!\r\n"
    "您必须停止局域网中正在运行的其它DHCP服务，由Qor计费监视器来提供DHCP服务!\r\n"
    "您必须对Qor计费监视器的DHCP服务属性进行设置!\r\n"
    "否则此功能不能正常运行!\r\n"
    "详细设置操作请阅读帮助信息!";
// Shown once when plug-and-play is turned on.
constexpr const char* PLUGPLAY_ON_TEXT =
    "您已经启用即插即用功能!\r\n"
    "您必须把网关或路由器IP的掩码设置为255.255.0.0!\r\n"
    "请设置即插即用属性!\r\n"
    "否则此功能不能正常运行!\r\n"
    "详细设置操作请阅读帮助信息!";

// The rules between the options that the dialog's values must follow before they are stored.
void ApplyOptionRules(BasicConfig& c) {
  // A bridge does not route: no UPnP, PPPoE, NAT or WAN-segment hosts.
  if (c.mode != 0) {
    c.upnp = 0;
    c.clientPppoe = 0;
    c.nat = 0;
    c.wanSegmentHosts = 0;
  }
  // PPPoE clients log in through PPPoE alone.
  if (c.clientPppoe != 0) {
    c.webLogin = 0;
    c.arpProbing = 0;
    c.clientIsolation = 0;
    c.plugPlay = 0;
    c.arpVirusProtection = 0;
    c.dialUpClient = 0;
    c.ipMacContinuity = 0;
    c.heartbeat = 0;
    c.upnp = 0;
  }
  // Without a WAN bandwidth there is nothing to share equally.
  if (c.wanDownstream < 1) c.perUserBandwidth = 1;
}

}  // namespace

void CQorMonitorView::OnBasicSettings() {
  if (dialogs_ == nullptr) return;
  const std::string oldLan = basic_.lanAddress;
  const int oldIsolation = basic_.clientIsolation;
  const int oldPlugPlay = basic_.plugPlay;

  BasicSettingsDialogValues values;
  values.billingRunning = billingRunning_ != 0;
  values.config = basic_;
  values.idleMinutes = basic_.idleTimeout / 60;
  values.wanList = ReadWanList(programFolder_);
  if (!dialogs_->RunBasicSettings(values)) return;

  basic_ = values.config;
  basic_.idleTimeout = static_cast<int>(std::clamp<long long>(values.idleMinutes * 60LL, INT_MIN, INT_MAX));
  ApplyOptionRules(basic_);
  SaveBasicConfig();
  if (!values.wanList.empty() && !WriteWanList(programFolder_, values.wanList)) {
    notifier_.Notify(WAN_LIST_WRITE_FAILURE_TEXT);
  }

  if (basic_.clientIsolation != 0 && oldIsolation == 0) notifier_.Inform(ISOLATION_ON_TEXT);
  if (basic_.plugPlay != 0 && oldPlugPlay == 0) notifier_.Inform(PLUGPLAY_ON_TEXT);
  // Isolated segments are laid out from the LAN address: a new address needs new DHCP settings.
  if (!oldLan.empty() && oldLan != basic_.lanAddress && oldIsolation != 0 && basic_.clientIsolation != 0) {
    ResetDhcpForLanAddress(ParseAddress(basic_.lanAddress).value_or(0xFFFFFFFFu));
    notifier_.Inform(LAN_ADDRESS_CHANGED_TEXT);
  }
  emit StateChanged();
}

void CQorMonitorView::OnDatabaseSettings() {
  if (dialogs_ == nullptr) return;
  DatabaseSettingsDialogValues values;
  values.billingRunning = billingRunning_ != 0;
  values.config = database_;
  if (!dialogs_->RunDatabaseSettings(values)) return;
  database_ = values.config;
  SaveDatabaseConfig();
}

}  // namespace qor
