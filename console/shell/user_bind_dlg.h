#pragma once
// CUserBindDlg: the bindings of user IDs to a MAC and an IPv4 address that admission enforces.

#include <QDialog>

#include "console/engine/rule_lists.h"

class QLineEdit;
class QTableWidget;

namespace qor {

class IOperatorNotifier;

class CUserBindDlg : public QDialog {
  Q_OBJECT
 public:
  // The notifier is not owned.
  CUserBindDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // One row per binding.
  void SetBindings(const UserBindings& bindings);
  // The rows' texts in list order.
  UserBindings Bindings() const;

  // "增加": the three trimmed fields, when they pass the checks, become a new last row.
  void OnAdd();
  // "修改": the selected row takes the fields' texts; the user ID may be the row's own.
  void OnModify();
  // "删除": removes the selected row.
  void OnDelete();
  // A click in the list: the selected row's texts into the fields, or empty fields without one.
  void OnListClick();

 private:
  int SelectedRow() const;
  // The fields' trimmed texts, or a refusal shown to the operator (false).
  bool CheckFields(int editedRow, std::string& userId, std::string& mac, std::string& address);
  void SetRow(int row, const std::string& userId, const std::string& mac, const std::string& address);

  IOperatorNotifier& notifier_;
  QTableWidget* list_ = nullptr;
  QLineEdit* userId_ = nullptr;
  QLineEdit* mac_ = nullptr;
  QLineEdit* address_ = nullptr;
};

}  // namespace qor
