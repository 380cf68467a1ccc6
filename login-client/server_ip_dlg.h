#pragma once
// The server address dialog of the "属性" button: one field of at most 15 characters, checked on OK.

#include <string>

#include <QDialog>

class QLineEdit;

namespace qor {

class ILoginNotifier;

class CServerIpDlg : public QDialog {
  Q_OBJECT

 public:
  // The field starts with address (UTF-8); refusals go to notifier, which must outlive the dialog.
  CServerIpDlg(const std::string& address, ILoginNotifier& notifier, QWidget* parent = nullptr);

  // OK: the text trimmed at both ends; an empty one is refused with "必须输入服务器IP地址", one
  // that is not a dotted IPv4 address with "无效IP地址" (the dialog stays open); otherwise the
  // dialog ends with Accepted and Address() holds the text.
  void OnOK();
  void accept() override { OnOK(); }

  // The confirmed address.
  const std::string& Address() const { return address_; }

 private:
  ILoginNotifier& notifier_;
  QLineEdit* edit_ = nullptr;
  std::string address_;
};

}  // namespace qor
