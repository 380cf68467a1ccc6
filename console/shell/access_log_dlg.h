#pragma once
// CAccessLogDlg: the visit log and the URL log, opened from the basic settings.

#include <QDialog>

#include "console/common/basic_config.h"
#include "console/shell/dialog_kit.h"

class QLineEdit;

namespace qor {

class IOperatorNotifier;

class CAccessLogDlg : public QDialog {
  Q_OBJECT
 public:
  // The notifier is not owned.
  CAccessLogDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // Its five values: site-visit logging (line 10), URL logging (29), the store (21), the visit-log
  // path and the days to keep URL-log rows (30).
  void SetValues(const BasicConfig& config);
  void CopyTo(BasicConfig& config) const;

  // OK: the days must lie within 1 to 999; URL logging into the database draws a warning.
  void OnOK();

 private:
  IOperatorNotifier& notifier_;
  CRadioPair siteLogging_, urlLogging_, store_;
  QLineEdit* path_ = nullptr;
  QLineEdit* days_ = nullptr;
};

}  // namespace qor
