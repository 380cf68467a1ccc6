#pragma once
// CBasicSettingsDlg: the console's basic settings (config.txt) and the WAN list (wanif.txt), with
// the advanced, access-log and WAN sub-dialogs opened from it.

#include <QDialog>

#include <string>
#include <vector>

#include "console/common/basic_config.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/wan_exit_dlg.h"

class QCheckBox;
class QLineEdit;

namespace qor {

class CIpAddressEdit;
class IModalRunner;
class IOperatorNotifier;

class CBasicSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // The sub-dialogs run through dialogs; adapters feed the WAN dialog. Nothing is owned.
  CBasicSettingsDlg(IOperatorNotifier& notifier, IModalRunner& dialogs, AdapterSource adapters,
                    QWidget* parent = nullptr);

  // Every value of config.txt (the idle time-out in seconds, shown in whole minutes), the WAN list in
  // wanif.txt's line form and whether billing runs (then the dialog refuses to store).
  void SetValues(const BasicConfig& config, const std::vector<std::string>& wanList, bool billingRunning);
  // The values as shown and as the sub-dialogs returned them; the idle time-out in seconds.
  BasicConfig Values() const;
  std::vector<std::string> WanList() const { return wanList_; }

  // The buttons of the sub-dialogs: each gets copies and gives them back only on OK.
  void OnWanExit();
  void OnAccessLog();
  void OnAdvanced();
  // OK: the checks in order (billing stopped, router address in bridge mode, a WAN connection, the
  // LAN address, the portal URL, then the texts the file must read back); a refusal keeps the dialog
  // open.
  void OnOK();

 private:
  void CheckRange(QLineEdit* field, int low, int high, const char* message, const char* reset);
  void OnBridge();
  void OnGateway();

  IOperatorNotifier& notifier_;
  IModalRunner& dialogs_;
  AdapterSource adapters_;
  BasicConfig config_;
  std::vector<std::string> wanList_;
  bool billingRunning_ = false;
  bool loading_ = false;

  QLineEdit* refresh_ = nullptr;
  CIpAddressEdit* lanAddress_ = nullptr;
  CRadioPair webLogin_;
  QLineEdit* portalUrl_ = nullptr;
  CRadioPair arpProbing_;
  QLineEdit* probe_ = nullptr;
  QLineEdit* idle_ = nullptr;
  CRadioPair bandwidth_;
  CRadioPair mode_;
  QCheckBox* nat_ = nullptr;
  QLineEdit* router_ = nullptr;
  CRadioPair clientPppoe_;
  CRadioPair isolation_;
  CRadioPair plugPlay_;
};

}  // namespace qor
