#pragma once
// The remote console's two dialogs and the runner that gives them to the view.

#include <QDialog>

#include <string>

#include "remote-console/remote_monitor_view.h"

class QLineEdit;

namespace qor {
class CIpAddressEdit;
class IModalRunner;
}  // namespace qor

namespace qor::remote_console {

// CPasswordDlg (dialog 158): the remote-management password, masked; never empty on OK.
class CPasswordDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* PASSWORD_EMPTY_TEXT = "必须输入口令！";
  CPasswordDlg(IRemoteNotifier& notifier, QWidget* parent = nullptr);
  ~CPasswordDlg() override;
  std::string Password() const;
  void OnOK();

 private:
  IRemoteNotifier& notifier_;
  QLineEdit* password_ = nullptr;
};

// CRemoteServerDlg (dialog 157): the console's port (1 to 65000) and IPv4 address.
class CRemoteServerDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* PORT_RANGE_TEXT = "远程服务端口只能在1-65000范围内";
  static constexpr const char* ADDRESS_TEXT = "必须设置有效IP地址!";
  CRemoteServerDlg(IRemoteNotifier& notifier, QWidget* parent = nullptr);
  void SetValue(const RemoteServerAddress& value);
  RemoteServerAddress Value() const;
  // OK: the port in range, all four address fields filled and the address not 255.255.255.255.
  void OnOK();

 private:
  IRemoteNotifier& notifier_;
  QLineEdit* port_ = nullptr;
  CIpAddressEdit* address_ = nullptr;
};

// The view's dialogs, run through runner (exec() in the program, a script in tests).
class CRemoteDialogs final : public IRemoteDialogs {
 public:
  CRemoteDialogs(IModalRunner& runner, IRemoteNotifier& notifier, QWidget* parent)
      : runner_(runner), notifier_(notifier), parent_(parent) {}
  bool RunPassword(std::string& password) override;
  bool RunServerSettings(RemoteServerAddress& value) override;

 private:
  IModalRunner& runner_;
  IRemoteNotifier& notifier_;
  QWidget* parent_;
};

}  // namespace qor::remote_console
