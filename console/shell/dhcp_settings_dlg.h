#pragma once
// CDhcpSettingsDlg: the DHCP server's internal segment and range, the external lease time and the
// DNS servers, with the fixed-client dialog opened from it.

#include <QDialog>

#include "console/dhcp/dhcp_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qor {

class CIpAddressEdit;
class IModalRunner;
class IOperatorNotifier;

class CDhcpSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // The fixed-client dialog runs through dialogs. Nothing is owned.
  CDhcpSettingsDlg(IOperatorNotifier& notifier, IModalRunner& dialogs, QWidget* parent = nullptr);

  // Shows the values; without editable the segment, the range and the DNS servers are disabled.
  void SetValues(const DhcpSettingsValues& values);
  // The values as shown, with the fixed clients as the fixed-client dialog last returned them.
  DhcpSettingsValues Values() const;

  // "内部用户网卡MAC列表": the fixed-client dialog on a copy; its OK replaces the copy here.
  void OnMacList();
  // OK: the checks in order; a refusal shows its message and keeps the dialog open.
  void OnOK();

 private:
  void UpdatePrefixes();

  IOperatorNotifier& notifier_;
  IModalRunner& dialogs_;
  DhcpSettingsValues values_;

  QLabel* lanPrefix_ = nullptr;
  QLabel* startPrefix_ = nullptr;
  QLabel* endPrefix_ = nullptr;
  QLineEdit* segment_ = nullptr;
  QLineEdit* start_ = nullptr;
  QLineEdit* end_ = nullptr;
  QLineEdit* hours_ = nullptr;
  CIpAddressEdit* dns_[3] = {};
};

}  // namespace qor
