#pragma once

#include <QDialog>

namespace qor {

// The About box: product name and version, and a close button.
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace qor
