#pragma once
// CAdvancedSettingsDlg: the advanced options of config.txt, opened from the basic settings.

#include <QDialog>

#include "console/common/basic_config.h"
#include "console/shell/dialog_kit.h"

class QLineEdit;

namespace qor {

class IOperatorNotifier;

class CAdvancedSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // The notifier is not owned.
  CAdvancedSettingsDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // Its 19 values from config (lines 7, 8, 17-20, 22-28, 31, 32, 35-37), with the basic dialog's
  // bandwidth-management switch and mode, which it only reads.
  void SetValues(const BasicConfig& config, int bandwidthManagement, int mode);
  // Its 19 values into config; the other values stay.
  void CopyTo(BasicConfig& config) const;

  // OK: equal sharing needs a downstream bandwidth; the Mbps fields must lie within 0 to 2,047; in
  // bridge mode UPnP is turned off. A refusal keeps the dialog open.
  void OnOK();

 private:
  void UpdateBandwidthFields();

  IOperatorNotifier& notifier_;
  int bandwidthManagement_ = 0;
  int mode_ = 0;
  CRadioPair radius_, antiProxy_, dialUp_, accessRules_, minusOneMinute_, dnsTakeover_, defaultOpenSites_;
  CRadioPair bandwidthMode_, ipMac_, halfHour_, discounts_, heartbeat_, arpVirus_, upnp_, wanSegmentHosts_;
  QLineEdit* down_ = nullptr;
  QLineEdit* up_ = nullptr;
  QLineEdit* wanSegmentMax_ = nullptr;
};

}  // namespace qor
