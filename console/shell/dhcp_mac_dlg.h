#pragma once
// CDhcpMacDlg: the DHCP server's fixed clients, computers whose MAC gets a stable internal address.

#include <QDialog>

#include <array>
#include <vector>

#include "console/dhcp/dhcp_settings.h"

class QLineEdit;
class QTableWidget;

namespace qor {

class IOperatorNotifier;

class CDhcpMacDlg : public QDialog {
  Q_OBJECT
 public:
  // The notifier is not owned.
  explicit CDhcpMacDlg(IOperatorNotifier& notifier, QWidget* parent = nullptr);

  void SetClients(const std::vector<DhcpFixedClient>& clients);
  // The rows in list order, each with its remembered address (0 for a row added here).
  const std::vector<DhcpFixedClient>& Clients() const { return clients_; }

  // "增加": the trimmed name and the six two-character parts as a new last row; the fields keep
  // their text.
  void OnAdd();
  // "删除": the selected row, after the operator's OK.
  void OnDelete();
  // "全部删除": every row, after the operator's OK.
  void OnDeleteAll();

 private:
  void AddRow(const DhcpFixedClient& client);

  IOperatorNotifier& notifier_;
  QTableWidget* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  std::array<QLineEdit*, 6> parts_{};
  std::vector<DhcpFixedClient> clients_;
};

}  // namespace qor
