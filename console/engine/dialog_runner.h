#pragma once
// The dialogs the engine runs. The shell implements this with its modal dialogs; tests script it. One
// method per dialog; each edits the values it is given and returns true when the operator confirmed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/common/net_text.h"
#include "console/engine/rule_list_files.h"

namespace qor {

// Asks the MAC of a LAN address (network byte order) by ARP; false when nobody answered.
using MacResolver = std::function<bool(std::uint32_t address, MacAddress& mac)>;

class IDialogRunner {
 public:
  virtual ~IDialogRunner() = default;
  // The URL-log extensions dialog (CUrlLogExtDlg): text holds the list as read from logext.txt (UTF-8,
  // CR LF between lines) and, on OK, the edited list.
  virtual bool RunUrlLogExtensions(std::string& text) = 0;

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
};

}  // namespace qor
