#pragma once
// CPppoeSettingsDlg: the PPPoE service's client address range and the two DNS servers it gives them;
// while the service runs it only shows them.

#include <QDialog>

#include "console/pppoe/pppoe_settings.h"

class QLineEdit;

namespace qor {

class IOperatorNotifier;

class CPppoeSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPppoeSettingsDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // The four texts into the fields, whether OK is refused, and the LAN address the range is checked
  // against.
  void SetValues(const PppoeSettingsValues& values);
  // The four fields as they stand, trimmed.
  PppoeSettingsValues Values() const;

  // Read-only: tells the operator that the service runs and stays open. A field that is neither empty
  // nor a dotted address, or a range the pool cannot serve from (PppoeSettingsRefusal): a warning
  // naming the fields, and it stays open. Otherwise ends with OK.
  void OnOK();

 private:
  IOperatorNotifier& notifier_;
  bool readOnly_ = false;
  std::uint32_t lanAddress_ = 0;
  QLineEdit* rangeStart_ = nullptr;
  QLineEdit* rangeEnd_ = nullptr;
  QLineEdit* dns1_ = nullptr;
  QLineEdit* dns2_ = nullptr;
};

}  // namespace qor
