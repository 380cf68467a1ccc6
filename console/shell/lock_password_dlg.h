#pragma once

#include <QDialog>

#include <cstdint>

class QFormLayout;
class QLineEdit;

namespace qor {

class CConsoleSettings;
class IOperatorNotifier;

// Sets the lock password: the old password, then the new one twice. An empty new password returns
// the console to its unprotected state.
class CLockPasswordDlg : public QDialog {
  Q_OBJECT
 public:
  // Reads the stored digest now. Neither reference is owned.
  CLockPasswordDlg(CConsoleSettings& settings, IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // OK: checks the old password, then that both new ones match, then stores the new digest; each
  // failure shows its message and keeps the dialog open, nothing stored.
  void OnOK();

 private:
  QLineEdit* AddPasswordField(QFormLayout& form, const char* label, const char* name);

  CConsoleSettings& settings_;
  IOperatorNotifier& notifier_;
  std::uint32_t storedDigest_;
  QLineEdit* oldPassword_ = nullptr;
  QLineEdit* newPassword_ = nullptr;
  QLineEdit* confirmPassword_ = nullptr;
};

}  // namespace qor
