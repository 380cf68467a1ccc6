#pragma once
// CRadiusSettingsDlg: the RADIUS server's two ports and its network access servers (radius.txt). The
// secrets are kept beside the list, never in it: the list shows "********" for each.

#include <QDialog>

#include <string>
#include <vector>

#include "console/radius/radius_config.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace qor {

class CIpAddressEdit;
class IOperatorNotifier;

class CRadiusSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // Reads radius.txt of programFolder (missing: ports 1812 and 1813, no NAS). While billing runs the
  // port fields are disabled. The notifier is not owned.
  CRadiusSettingsDlg(const std::string& programFolder, bool billingRunning, IOperatorNotifier& notifier,
                     QWidget* parent = nullptr);

  // "添加": the fields, when they pass the checks, become a new last row; the fields are cleared.
  void OnAdd();
  // "修改": the selected row takes the fields' values.
  void OnModify();
  // "删除": removes the selected row.
  void OnDelete();
  // A click in the list: the selected row into the fields.
  void OnListClick();
  // OK: the ports are checked, then radius.txt is written; a file that cannot be written is reported
  // and the dialog stays open.
  void OnOK();

  // The rows as they would be written.
  const std::vector<RadiusNas>& Rows() const { return rows_; }

 private:
  // The fields' values, or a refusal shown to the operator (false). editedRow: the row that may keep
  // its own name and address, -1 for none.
  bool CheckFields(int editedRow, RadiusNas& nas);
  void ShowRow(int row);
  void ClearFields();

  std::string folder_;
  IOperatorNotifier& notifier_;
  std::vector<RadiusNas> rows_;
  QTableWidget* list_ = nullptr;
  CIpAddressEdit* address_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* secret_ = nullptr;
  QLineEdit* authPort_ = nullptr;
  QLineEdit* accountingPort_ = nullptr;
  QComboBox* method_ = nullptr;
};

}  // namespace qor
