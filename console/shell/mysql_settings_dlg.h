#pragma once
// CMySqlSettingsDlg: the database connection of dbconfig.txt; while billing runs it only shows it.

#include <QDialog>

#include "console/common/basic_config.h"

class QLineEdit;
class QPushButton;

namespace qor {

class IOperatorNotifier;

class CMySqlSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // The notifier tells why OK refused the values; it is not owned.
  explicit CMySqlSettingsDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // The five values into the fields; with readOnly the dialog cannot end with OK.
  void SetValues(const DatabaseConfig& values, bool readOnly);
  // The five fields, blanks around host, port, user and database name left out (the password as
  // typed).
  DatabaseConfig Values() const;
  bool ReadOnly() const { return readOnly_; }

  // Ends with OK unless the dialog is read-only (Enter cannot close it then either) or a host, user
  // or database name holds a blank, which dbconfig.txt could not keep: the operator is told and the
  // dialog stays open.
  void accept() override;

 private:
  IOperatorNotifier& notifier_;
  bool readOnly_ = false;
  QPushButton* ok_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* database_ = nullptr;
};

}  // namespace qor
