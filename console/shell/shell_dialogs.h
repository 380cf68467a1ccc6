#pragma once
// The engine's dialogs as the shell runs them: each handler's values go into the shell's dialog,
// which runs through the modal runner (exec() in the program, a script in tests), and come back on
// OK.

#include <string>
#include <vector>

#include "console/engine/dialog_runner.h"
#include "console/shell/wan_exit_dlg.h"

class QWidget;

namespace qor {

class IModalRunner;
class IOperatorNotifier;

class CShellDialogs final : public IDialogRunner {
 public:
  // parent owns the dialogs while they run; adapters feed the WAN dialog. Nothing is owned.
  CShellDialogs(IModalRunner& runner, IOperatorNotifier& notifier, QWidget* parent,
                AdapterSource adapters = SystemAdapterSource());

  bool RunUrlLogExtensions(std::string& text) override;
  bool RunBasicSettings(BasicSettingsDialogValues& values) override;
  bool RunDatabaseSettings(DatabaseSettingsDialogValues& values) override;
  bool RunDefaultSites(std::vector<std::string>& sites) override;
  bool RunDefaultPorts(std::vector<std::string>& ports) override;
  bool RunUserBindings(UserBindings& bindings) override;
  bool RunPortMappings(std::vector<PortMapping>& mappings, const MacResolver& resolveMac) override;
  bool RunFirewallSettings(const std::string& programFolder) override;
  // The DHCP dialogs.
  bool RunDhcpSettings(DhcpSettingsValues& values) override;
  void RunDhcpStatus(CDhcpServerWnd& server) override;

  // Plug-and-play.
  bool RunPlugPlaySettings(PlugPlaySettingsDialogValues& values) override;

 private:
  IModalRunner& runner_;
  IOperatorNotifier& notifier_;
  QWidget* parent_;
  AdapterSource adapters_;
};

}  // namespace qor
