#pragma once
// CDhcpStatusDlg: the DHCP server's leases, internal and external, and the operator's stop of one.

#include <QDialog>

class QTableWidget;

namespace qor {

class CDhcpServerWnd;
class IOperatorNotifier;

class CDhcpStatusDlg : public QDialog {
  Q_OBJECT
 public:
  // Neither is owned; the server's tables change only by a confirmed stop.
  CDhcpStatusDlg(IOperatorNotifier& notifier, CDhcpServerWnd& server, QWidget* parent = nullptr);

  // "停止分配" under the internal list (internal = true) or the external one: after the operator's
  // OK the selected row and the server's lease of its address go.
  void OnStop(bool internal);

 private:
  void Fill();

  IOperatorNotifier& notifier_;
  CDhcpServerWnd& server_;
  QTableWidget* internal_ = nullptr;
  QTableWidget* external_ = nullptr;
};

}  // namespace qor
