#pragma once
// CPlugPlayDlg: how plug-and-play hosts resolve names: whether the gateway (the router in bridge
// mode) forwards DNS itself, and otherwise the public DNS server they are given.

#include <QDialog>

#include "console/engine/dialog_runner.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace qor {

class CIpAddressEdit;
class IOperatorNotifier;

class CPlugPlayDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPlugPlayDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // The values into the controls: the question follows the mode, the address shows only when it is
  // valid, and OK is greyed while billing runs.
  void SetValues(const PlugPlaySettingsDialogValues& values);
  // The controls as they stand; the address is empty with forwarding set.
  PlugPlaySettingsDialogValues Values() const;

  // Ends with OK unless billing runs or, without forwarding, the address is not valid (a message,
  // and the dialog stays open).
  void accept() override;

 private:
  void UpdateAddressEnabled();

  IOperatorNotifier& notifier_;
  PlugPlaySettingsDialogValues values_;
  QCheckBox* forwarding_ = nullptr;
  CIpAddressEdit* address_ = nullptr;
  QLabel* explanation_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace qor
