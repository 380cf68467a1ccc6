#pragma once
// CMySqlSettingsDlg: the database connection of dbconfig.txt; while billing runs it only shows it.

#include <QDialog>

#include "console/common/basic_config.h"

class QLineEdit;
class QPushButton;

namespace qor {

class CMySqlSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CMySqlSettingsDlg(QWidget* parent = nullptr);

  // The five values into the fields; with readOnly the dialog cannot end with OK.
  void SetValues(const DatabaseConfig& values, bool readOnly);
  // The five fields as they stand; no value is checked.
  DatabaseConfig Values() const;
  bool ReadOnly() const { return readOnly_; }

  // Ends with OK unless the dialog is read-only: Enter cannot close it then either.
  void accept() override;

 private:
  bool readOnly_ = false;
  QPushButton* ok_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* database_ = nullptr;
};

}  // namespace qor
