#include "console/shell/shell_dialogs.h"

#include <algorithm>
#include <climits>

#include <QDialog>

#include "console/shell/basic_settings_dlg.h"
#include "console/shell/default_list_dlgs.h"
#include "console/shell/dhcp_settings_dlg.h"
#include "console/shell/dhcp_status_dlg.h"
#include "console/shell/firewall_dlg.h"
#include "console/shell/radius_settings_dlg.h"
#include "console/shell/modal_runner.h"
#include "console/shell/mysql_settings_dlg.h"
#include "console/shell/plug_play_dlg.h"
#include "console/shell/port_map_dlg.h"
#include "console/shell/pppoe_settings_dlg.h"
#include "console/shell/remote_service_dlg.h"
#include "console/shell/upnp_status_dlg.h"
#include "console/shell/url_log_ext_dlg.h"
#include "console/shell/user_bind_dlg.h"

namespace qor {

CShellDialogs::CShellDialogs(IModalRunner& runner, IOperatorNotifier& notifier, QWidget* parent,
                             AdapterSource adapters)
    : runner_(runner), notifier_(notifier), parent_(parent), adapters_(std::move(adapters)) {}

bool CShellDialogs::RunBasicSettings(BasicSettingsDialogValues& values) {
  CBasicSettingsDlg dlg(notifier_, runner_, adapters_, parent_);
  // The dialog keeps the idle time-out in seconds and shows it in minutes.
  BasicConfig shown = values.config;
  shown.idleTimeout = static_cast<int>(std::clamp<long long>(values.idleMinutes * 60LL, 0, INT_MAX));
  dlg.SetValues(shown, values.wanList, values.billingRunning);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  values.config = dlg.Values();
  values.idleMinutes = values.config.idleTimeout / 60;
  values.wanList = dlg.WanList();
  return true;
}

bool CShellDialogs::RunDatabaseSettings(DatabaseSettingsDialogValues& values) {
  CMySqlSettingsDlg dlg(parent_);
  dlg.SetValues(values.config, values.billingRunning);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  values.config = dlg.Values();
  return true;
}

bool CShellDialogs::RunUrlLogExtensions(std::string& text) {
  CUrlLogExtDlg dlg(notifier_, parent_);
  dlg.SetText(text);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  text = dlg.Text();
  return true;
}

bool CShellDialogs::RunDefaultSites(std::vector<std::string>& sites) {
  CDefaultSitesDlg dlg(notifier_, parent_);
  dlg.SetSites(sites);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  sites = dlg.Sites();
  return true;
}

bool CShellDialogs::RunDefaultPorts(std::vector<std::string>& ports) {
  CDefaultPortsDlg dlg(notifier_, parent_);
  dlg.SetPorts(ports);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  ports = dlg.Ports();
  return true;
}

bool CShellDialogs::RunUserBindings(UserBindings& bindings) {
  CUserBindDlg dlg(notifier_, parent_);
  dlg.SetBindings(bindings);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  bindings = dlg.Bindings();
  return true;
}

bool CShellDialogs::RunPortMappings(std::vector<PortMapping>& mappings, const MacResolver& resolveMac) {
  CPortMapDlg dlg(notifier_, resolveMac, parent_);
  dlg.SetMappings(mappings);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  mappings = dlg.Mappings();
  return true;
}

bool CShellDialogs::RunFirewallSettings(const std::string& programFolder) {
  CFirewallDlg dlg(programFolder, notifier_, parent_);
  return runner_.Exec(dlg) == QDialog::Accepted;
}

// --- DHCP ---------------------------------------------------------------------------------------

bool CShellDialogs::RunDhcpSettings(DhcpSettingsValues& values) {
  CDhcpSettingsDlg dlg(notifier_, runner_, parent_);
  dlg.SetValues(values);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  values = dlg.Values();
  return true;
}

void CShellDialogs::RunDhcpStatus(CDhcpServerWnd& server) {
  CDhcpStatusDlg dlg(notifier_, server, parent_);
  runner_.Exec(dlg);
}

// --- plug-and-play ---------------------------------------------------------------------------------

bool CShellDialogs::RunPlugPlaySettings(PlugPlaySettingsDialogValues& values) {
  CPlugPlayDlg dlg(notifier_, parent_);
  dlg.SetValues(values);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  values = dlg.Values();
  return true;
}

// --- PPPoE ----------------------------------------------------------------------------------------

bool CShellDialogs::RunPppoeSettings(PppoeSettingsValues& values) {
  CPppoeSettingsDlg dlg(notifier_, parent_);
  dlg.SetValues(values);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  values = dlg.Values();
  return true;
}

// --- remote management ---
bool CShellDialogs::RunRemoteServiceSettings(int& port, std::string& password) {
  CRemoteServiceDlg dlg(notifier_, parent_);
  dlg.SetPort(port);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  port = dlg.Port();
  password = dlg.Password();
  return true;
}

// --- UPnP ---------------------------------------------------------------------------------------

void CShellDialogs::RunUpnpStatus(CUpnpGatewayWnd& device) {
  CUpnpStatusDlg dlg(device, notifier_, parent_);
  runner_.Exec(dlg);
}

// --- RADIUS ---------------------------------------------------------------------------------------

bool CShellDialogs::RunRadiusSettings(const std::string& programFolder, bool billingRunning) {
  CRadiusSettingsDlg dlg(programFolder, billingRunning, notifier_, parent_);
  return runner_.Exec(dlg) == QDialog::Accepted;
}

}  // namespace qor
