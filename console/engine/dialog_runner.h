#pragma once
// The dialogs the engine runs. The shell implements this with its modal dialogs; tests script it. One
// method per dialog; each edits the values it is given and returns true when the operator confirmed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/common/basic_config.h"
#include "console/common/net_text.h"
#include "console/dhcp/dhcp_settings.h"
#include "console/engine/rule_list_files.h"

namespace qor {

class CDhcpServerWnd;

// Asks the MAC of a LAN address (network byte order) by ARP; false when nobody answered.
using MacResolver = std::function<bool(std::uint32_t address, MacAddress& mac)>;

// What the basic settings dialog edits.
struct BasicSettingsDialogValues {
  bool billingRunning = false;   // while billing runs the dialog refuses changes
  BasicConfig config;            // every value of config.txt; its idleTimeout is not shown
  int idleMinutes = 15;          // the idle time-out as the dialog shows it, minutes
  std::vector<std::string> wanList;  // wanif.txt's lines ("name->description[,adsl]"), UTF-8
};

// What the database settings dialog edits.
struct DatabaseSettingsDialogValues {
  bool billingRunning = false;   // while billing runs the dialog refuses changes
  DatabaseConfig config;         // host, port, user, password, database name
};

// What the plug-and-play settings dialog edits.
struct PlugPlaySettingsDialogValues {
  bool billingRunning = false;   // while billing runs the dialog refuses changes
  bool bridgeMode = false;       // config.txt line 12: the question names the router
  bool dnsForwarding = false;    // the gateway or router forwards DNS itself
  std::string dnsServer;         // dotted address used without forwarding; empty when none
};

class IDialogRunner {
 public:
  virtual ~IDialogRunner() = default;
  // The URL-log extensions dialog (CUrlLogExtDlg): text holds the list as read from logext.txt (UTF-8,
  // CR LF between lines) and, on OK, the edited list.
  virtual bool RunUrlLogExtensions(std::string& text) = 0;
  // The basic settings dialog (CBasicSettingsDlg), which checks its values with CheckBasicSettings on
  // OK. Without a dialog (this default) the command changes nothing.
  virtual bool RunBasicSettings(BasicSettingsDialogValues& values) {
    (void)values;
    return false;
  }
  // The database settings dialog (CMySqlSettingsDlg). Without a dialog (this default) the command
  // changes nothing.
  virtual bool RunDatabaseSettings(DatabaseSettingsDialogValues& values) {
    (void)values;
    return false;
  }

  // The rule-list and firewall dialogs. A runner that does not offer one answers as Cancel.
  // CDefaultSitesDlg: the default open sites (dotted texts); on OK the dialog's list in its order.
  virtual bool RunDefaultSites(std::vector<std::string>& /*sites*/) { return false; }
  // CDefaultPortsDlg: the default open ports as typed; on OK the dialog's list in its order.
  virtual bool RunDefaultPorts(std::vector<std::string>& /*ports*/) { return false; }
  // CUserBindDlg: the user bindings; on OK the dialog's rows in list order.
  virtual bool RunUserBindings(UserBindings& /*bindings*/) { return false; }
  // CPortMapDlg: the mappings read from mapservice.txt; on OK the dialog's rows in list order.
  // resolveMac finds a server's MAC when its field is left empty.
  virtual bool RunPortMappings(std::vector<PortMapping>& /*mappings*/, const MacResolver& /*resolveMac*/) {
    return false;
  }
  // CFirewallDlg: reads firewall.txt of programFolder and, on OK, has written it.
  virtual bool RunFirewallSettings(const std::string& /*programFolder*/) { return false; }

  // CPlugPlayDlg: DNS forwarding and the DNS server of plug-and-play hosts. Cancel by default.
  virtual bool RunPlugPlaySettings(PlugPlaySettingsDialogValues& /*values*/) { return false; }

  // The DHCP dialogs. CDhcpSettingsDlg edits the values (CDhcpMacDlg opens from it); CDhcpStatusDlg
  // shows the server's leases and stops those the operator picks.
  virtual bool RunDhcpSettings(DhcpSettingsValues& /*values*/) { return false; }
  virtual void RunDhcpStatus(CDhcpServerWnd& /*server*/) {}
};

}  // namespace qor
