#pragma once
// The two short lists every client may reach before logging in: default open sites and ports. Each
// dialog shows its list sorted by text and checks each entry before adding it.

#include <QDialog>

#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

namespace qor {

class CIpAddressEdit;
class IOperatorNotifier;

// CDefaultSitesDlg: "QorMonitor 默认放开网站设置".
class CDefaultSitesDlg : public QDialog {
  Q_OBJECT
 public:
  // The notifier is not owned.
  CDefaultSitesDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  void SetSites(const std::vector<std::string>& sites);
  // The list box's entries in their order.
  std::vector<std::string> Sites() const;

  // "增加": the address control's text, when it passes the checks, joins the list and is selected.
  void OnAdd();
  // "删除": the selected entry goes; a message when none is selected.
  void OnDelete();
  // "全部删除".
  void OnDeleteAll();

 private:
  IOperatorNotifier& notifier_;
  QListWidget* list_ = nullptr;
  CIpAddressEdit* address_ = nullptr;
};

// CDefaultPortsDlg: "QorMonitor 默认放开通信端口设置".
class CDefaultPortsDlg : public QDialog {
  Q_OBJECT
 public:
  CDefaultPortsDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  void SetPorts(const std::vector<std::string>& ports);
  std::vector<std::string> Ports() const;

  // "增加": the trimmed text, when it passes the checks, joins the list as typed and is selected.
  void OnAdd();
  void OnDelete();
  void OnDeleteAll();

 private:
  IOperatorNotifier& notifier_;
  QListWidget* list_ = nullptr;
  QLineEdit* port_ = nullptr;
};

}  // namespace qor
