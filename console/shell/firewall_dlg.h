#pragma once
// CFirewallDlg: the protection of the gateway server itself on its LAN and WAN sides (firewall.txt).

#include <QDialog>

#include <string>

#include "console/engine/firewall_config.h"
#include "console/shell/dialog_kit.h"

class QLineEdit;

namespace qor {

class IOperatorNotifier;

class CFirewallDlg : public QDialog {
  Q_OBJECT
 public:
  // Reads firewall.txt of programFolder (a missing file shows everything off and empty). The notifier
  // is not owned.
  CFirewallDlg(const std::string& programFolder, IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // firewall.txt into the members; false when it cannot be read (the members stay off and empty).
  bool LoadConfig();
  // The members into firewall.txt; false when it cannot be written (the old file stays).
  bool SaveConfig();
  // The values the controls show.
  FirewallConfig Config() const;

  // OK: every list normalised (NormaliseFirewallList: blanks, line ends and full-width commas separate
  // elements) and shown so; a list holding an element the driver cannot read is refused with a message
  // naming the list and the element, and the dialog stays open. Then firewall.txt is written; a file
  // that cannot be written is reported and the dialog stays open.
  void OnOK();

 private:
  void Show(const FirewallConfig& c);
  void UpdateLanControls();
  void UpdateWanControls();

  std::string folder_;
  IOperatorNotifier& notifier_;
  FirewallConfig config_;
  CRadioPair lanOn_, lanIcmp_, lanUdp_, lanIgmp_, lanCheck_;
  CRadioPair wanOn_, wanForbid_, wanIcmp_, wanUdp_, wanIgmp_, wanTcp_, wanCheck_;
  QLineEdit* lanPorts_ = nullptr;
  QLineEdit* lanPairs_ = nullptr;
  QLineEdit* lanClients_ = nullptr;
  QLineEdit* wanPorts_ = nullptr;
  QLineEdit* wanPairs_ = nullptr;
  QLineEdit* wanClients_ = nullptr;
};

}  // namespace qor
