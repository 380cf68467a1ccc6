#pragma once
// CPortMapDlg: the service port mappings that publish servers of the LAN on ports of the gateway.

#include <QDialog>

#include <vector>

#include "console/engine/dialog_runner.h"
#include "console/engine/rule_list_files.h"

class QLineEdit;
class QTableWidget;

namespace qor {

class CIpAddressEdit;
class IOperatorNotifier;

class CPortMapDlg : public QDialog {
  Q_OBJECT
 public:
  // resolveMac is asked for a server's MAC when its field is left empty. The notifier is not owned.
  CPortMapDlg(IOperatorNotifier& notifier, MacResolver resolveMac, QWidget* parent = nullptr);

  // One row per mapping, in order.
  void SetMappings(const std::vector<PortMapping>& mappings);
  // The rows in list order.
  std::vector<PortMapping> Mappings() const;

  // "增加": the fields, when they pass the checks, become the top row; then the fields are emptied.
  void OnAdd();
  // "删除": the selected row goes; a message when none is selected.
  void OnDelete();
  // "全部删除".
  void OnDeleteAll();
  // OK: with at least one mapping the operator is reminded to let the server pass, then OK.
  void OnOK();

 private:
  IOperatorNotifier& notifier_;
  MacResolver resolveMac_;
  QTableWidget* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* mappedPort_ = nullptr;
  CIpAddressEdit* address_ = nullptr;
  QLineEdit* mac_ = nullptr;
  QLineEdit* serverPort_ = nullptr;
};

}  // namespace qor
