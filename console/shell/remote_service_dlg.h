#pragma once
// CRemoteServiceDlg: the remote-management port and password of the console.

#include <QDialog>

#include <string>

class QLineEdit;

namespace qor {

class IOperatorNotifier;

class CRemoteServiceDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* PORT_RANGE_TEXT = "远程服务端口只能在1-65000范围内";
  static constexpr const char* PASSWORD_EMPTY_TEXT = "必须输入远程管理口令！";
  static constexpr const char* PASSWORD_CHARACTER_TEXT = "口令中含有不能使用的字符！";

  // The notifier is not owned.
  explicit CRemoteServiceDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);
  ~CRemoteServiceDlg() override;

  // The port shown; the password field always starts empty.
  void SetPort(int port);
  int Port() const;
  // The password typed (UTF-8). The field is cleared when the dialog goes.
  std::string Password() const;

  // OK: the port must lie in 1 to 65000, the password must not be empty, and every character of it
  // must have a GBK form (otherwise two passwords would share one proof).
  void OnOK();

 private:
  IOperatorNotifier& notifier_;
  QLineEdit* port_ = nullptr;
  QLineEdit* password_ = nullptr;
};

}  // namespace qor
