#pragma once
// CWanExitDlg: which of the server's network interfaces is the uplink (wanif.txt).

#include <QDialog>

#include <string>
#include <vector>

#include "platform/net_info.h"

class QTableWidget;

namespace qor {

class CWanExitDlg : public QDialog {
  Q_OBJECT
 public:
  // One row per interface of the source other than PPP, loopback and SLIP, each inserted at the top.
  CWanExitDlg(const AdapterSource& adapters, QWidget* parent = nullptr);

  // Ticks the rows that the WAN list names ("name->device", optionally ",adsl"); an entry that is a
  // bare interface name ("eth1", "eth1,adsl") names that interface's row.
  void SetWanList(const std::vector<std::string>& wanList);
  // The ticked rows in list order, ",adsl" appended where the ADSL column says so.
  std::vector<std::string> WanList() const;

  // A click on a row's cell: the ADSL column switches the row's ADSL mark.
  void OnListClick(int row, int column);
  bool RowIsAdsl(int row) const;
  QTableWidget* List() const { return list_; }

 private:
  void SetAdsl(int row, bool adsl);

  QTableWidget* list_ = nullptr;
};

}  // namespace qor
