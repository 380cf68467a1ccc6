// The rule-list commands of the view: default open sites and ports, user bindings, service port
// mappings and the server firewall, with their files and what the driver is given.
#include <algorithm>

#include "console/common/net_text.h"
#include "console/engine/dialog_runner.h"
#include "console/engine/driver_api.h"
#include "console/engine/firewall_config.h"
#include "console/engine/qor_monitor_view.h"
#include "console/engine/rule_list_checks.h"
#include "console/engine/rule_list_files.h"
#include "console/upnp/upnp_gateway.h"

namespace qor {
namespace {

// The texts of a failed save: the change holds for this run only, or (after a dialog's OK) not at all.
constexpr const char* SITES_NOT_SAVED_TEXT = "无法保存默认放开网站文件freeip.txt，修改只在本次运行中有效!";
constexpr const char* PORTS_NOT_SAVED_TEXT = "无法保存默认放开通信端口文件freeport.txt，修改只在本次运行中有效!";
constexpr const char* SITES_NOT_APPLIED_TEXT = "无法保存默认放开网站文件freeip.txt，修改没有保存，也没有生效!";
constexpr const char* PORTS_NOT_APPLIED_TEXT = "无法保存默认放开通信端口文件freeport.txt，修改没有保存，也没有生效!";
constexpr const char* BINDINGS_NOT_SAVED_TEXT = "无法保存用户绑定文件usermac.txt，修改只在本次运行中有效!";
constexpr const char* MAPPINGS_NOT_SAVED_TEXT = "无法保存服务映射端口文件mapservice.txt，修改没有保存，也没有生效!";
constexpr const char* MAC_UNKNOWN_TEXT = "还没有获取到该客户机的MAC地址！";
constexpr const char* BOUND_TEXT = "绑定成功！";

std::vector<std::string> ReadWordListFile(const std::string& path) {
  std::string bytes;
  if (!ReadRuleListFile(path, bytes)) return {};
  return ParseWordList(bytes, RULE_LIST_WORD_MAX_BYTES);
}

}  // namespace

void CQorMonitorView::LoadDefaultSites() { defaultSites_ = ReadWordListFile(programFolder_ + DEFAULT_SITES_FILE_NAME); }

void CQorMonitorView::LoadDefaultPorts() { defaultPorts_ = ReadWordListFile(programFolder_ + DEFAULT_PORTS_FILE_NAME); }

void CQorMonitorView::LoadUserMacBindings() {
  std::string bytes;
  bindings_ = ReadRuleListFile(programFolder_ + USER_BINDINGS_FILE_NAME, bytes) ? ParseUserBindings(bytes)
                                                                               : UserBindings{};
}

bool CQorMonitorView::SaveDefaultSites() {
  if (WriteRuleListFile(programFolder_ + DEFAULT_SITES_FILE_NAME, FormatWordList(defaultSites_))) return true;
  notifier_.Notify(SITES_NOT_SAVED_TEXT);
  return false;
}

bool CQorMonitorView::SaveDefaultPorts() {
  if (WriteRuleListFile(programFolder_ + DEFAULT_PORTS_FILE_NAME, FormatWordList(defaultPorts_))) return true;
  notifier_.Notify(PORTS_NOT_SAVED_TEXT);
  return false;
}

bool CQorMonitorView::SaveUserMacBindings() {
  if (WriteRuleListFile(programFolder_ + USER_BINDINGS_FILE_NAME, FormatUserBindings(bindings_))) return true;
  notifier_.Notify(BINDINGS_NOT_SAVED_TEXT);
  return false;
}

void CQorMonitorView::OnDefaultSitesSettings() {
  if (dialogs_ == nullptr) return;
  std::vector<std::string> sites = defaultSites_;
  if (!dialogs_->RunDefaultSites(sites)) return;
  // The file first: a list the next start would not read back is neither kept nor sent.
  if (!WriteRuleListFile(programFolder_ + DEFAULT_SITES_FILE_NAME, FormatWordList(sites))) {
    notifier_.Notify(SITES_NOT_APPLIED_TEXT);
    return;
  }
  defaultSites_ = std::move(sites);
  if (billingRunning_ != 0) SendAllowedSitesToDriver();
}

void CQorMonitorView::OnDefaultPortsSettings() {
  if (dialogs_ == nullptr) return;
  std::vector<std::string> ports = defaultPorts_;
  if (!dialogs_->RunDefaultPorts(ports)) return;
  if (!WriteRuleListFile(programFolder_ + DEFAULT_PORTS_FILE_NAME, FormatWordList(ports))) {
    notifier_.Notify(PORTS_NOT_APPLIED_TEXT);
    return;
  }
  defaultPorts_ = std::move(ports);
  ApplyDefaultPorts();
}

void CQorMonitorView::OnUserBindSettings() {
  if (dialogs_ == nullptr) return;
  UserBindings bindings = bindings_;
  if (!dialogs_->RunUserBindings(bindings)) return;
  bindings_ = std::move(bindings);
  SaveUserMacBindings();
}

void CQorMonitorView::OnBindSelectedMac(int row) {
  const CSessionRecord* record = model_.RecordAt(row);
  if (record == nullptr || record->radius != 0) return;
  if (record->macKnown == 0) {
    notifier_.Notify(MAC_UNKNOWN_TEXT);
    return;
  }
  const std::string userId = model_.Text(row, COnlineListModel::ColLoginName);
  // usermac.txt is read back word by word: a name that is no single word would shift every binding
  // after it.
  if (const std::string refusal = CheckUserBinding(UserBindings{}, -1, userId, MacText(record->mac), "");
      !refusal.empty()) {
    notifier_.Notify(refusal);
    return;
  }
  if (std::find(bindings_.userIds.begin(), bindings_.userIds.end(), userId) != bindings_.userIds.end()) return;
  bindings_.userIds.push_back(userId);
  bindings_.macs.push_back(MacText(record->mac));
  bindings_.addresses.emplace_back();
  if (SaveUserMacBindings()) notifier_.Inform(BOUND_TEXT);
}

void CQorMonitorView::OnPortMapSettings() {
  if (dialogs_ == nullptr) return;
  const std::string path = programFolder_ + PORT_MAPPINGS_FILE_NAME;
  std::string bytes;
  std::vector<PortMapping> mappings;
  if (ReadRuleListFile(path, bytes)) mappings = ParsePortMappings(bytes);
  // A server whose MAC field is left empty is asked by ARP, as the WAN set-up asks its gateway.
  const MacResolver resolveMac = [this](std::uint32_t address, MacAddress& mac) {
    return QueryMacBySendArp(address, mac) != 0;
  };
  if (!dialogs_->RunPortMappings(mappings, resolveMac)) return;
  if (!WriteRuleListFile(path, FormatPortMappings(mappings))) {
    notifier_.Notify(MAPPINGS_NOT_SAVED_TEXT);
    return;
  }
  if (billingRunning_ != 0) ApplyPortMappings();
}

void CQorMonitorView::OnFirewallSettings() {
  if (dialogs_ == nullptr) return;
  if (dialogs_->RunFirewallSettings(programFolder_)) ApplyFirewallRules();
}

void CQorMonitorView::ApplyDefaultPorts() {
  if (billingRunning_ == 0 || driver_ == nullptr) return;
  const std::vector<std::uint16_t> ports = DefaultPortsForDriver(defaultPorts_);
  Dll().DLL_FUNC_80(driver_, ports.data(), static_cast<std::int32_t>(ports.size()));
}

void CQorMonitorView::ApplyPortMappings() {
  if (driver_ == nullptr) return;
  std::string bytes;
  if (!ReadRuleListFile(programFolder_ + PORT_MAPPINGS_FILE_NAME, bytes)) return;
  const PortMappingTable t = PortMappingsForDriver(ParsePortMappings(bytes));
  if (t.Rows() == 0) {
    // No arrays: the driver empties its table.
    Dll().DLL_FUNC_68(driver_, 0, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  Dll().DLL_FUNC_68(driver_, static_cast<std::int32_t>(t.Rows()), t.mappedPorts.data(), t.serverPorts.data(),
                    t.serverAddresses.data(), t.serverMacs.data());
  // The console's own service ports are not for UPnP clients to map (gateway mode, UPnP on).
  if (basic_.mode == 0 && basic_.upnp > 0) {
    for (const std::uint16_t port : t.mappedPorts) upnpGateway_->AddReservedPort(port);
  }
}

void CQorMonitorView::ApplyFirewallRules(bool lanSide, bool wanSide) {
  if (billingRunning_ == 0 || driver_ == nullptr) return;
  FirewallConfig c;
  if (!LoadFirewallConfig(programFolder_, c)) return;
  const FirewallRuleSet lan = LanRuleSet(c);
  const FirewallRuleSet wan = WanRuleSet(c);
  auto n = [](const auto& v) { return static_cast<std::int32_t>(v.size()); };
  auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  if (lanSide) {
    Dll().DLL_FUNC_41(driver_, u(c.lanOn), u(c.lanDropIcmp), u(c.lanDropUdp), u(c.lanDropIgmp), u(c.lanCheckPorts),
                      n(lan.ports), lan.ports.data(), n(lan.clients), lan.clients.data(), n(lan.pairAddresses),
                      lan.pairAddresses.data(), lan.pairPorts.data());
  }
  if (wanSide) {
    // The WAN request puts forbid-all and drop-TCP ahead of the three drop switches.
    Dll().DLL_FUNC_67(driver_, u(c.wanOn), u(c.wanForbidAll), u(c.wanDropTcp), u(c.wanDropIcmp), u(c.wanDropUdp),
                      u(c.wanDropIgmp), u(c.wanCheckPorts), n(wan.ports), wan.ports.data(), n(wan.clients),
                      wan.clients.data(), n(wan.pairAddresses), wan.pairAddresses.data(), wan.pairPorts.data());
  }
}

}  // namespace qor
