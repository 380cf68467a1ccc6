#pragma once
// The operator's list of the UPnP device's port mappings: stop the selected one, refresh, sort by a
// clicked column. The list is a snapshot taken at opening, on "刷新" and after a stop; the device
// goes on mapping and expiring behind it, and a stop acts on the table of that moment.

#include <QDialog>

#include <string>
#include <vector>

#include "console/common/list_compare.h"

class QTableWidget;

namespace qor {

class CUpnpGatewayWnd;
class IOperatorNotifier;
struct UpnpPortMapping;

// The seven texts of a mapping's list row.
std::vector<std::string> UpnpListTexts(const UpnpPortMapping& m);

// Ascending order of two rows by a column's texts (comparison forms of MakeSortItem): columns 0, 1
// and 3 as text without regard to case, 2 and 4 as decimal numbers, any other column equal. -1, 0, 1.
int CompareUpnpListItems(const CSortItem& a, const CSortItem& b, int column);

class CUpnpStatusDlg : public QDialog {
  Q_OBJECT
 public:
  // device and notifier outlive the dialog.
  CUpnpStatusDlg(CUpnpGatewayWnd& device, IOperatorNotifier& notifier, QWidget* parent = nullptr);

  // Fills the list from the device's table, in table order.
  void RefreshList();
  // "停止映射": the selected row's mapping, after the operator's OK; the driver's answer decides.
  void OnStopMapping();
  // A header click: columns 0 to 4 sort the whole rows, stable and ascending; others do nothing.
  void OnColumnClick(int column);

  QTableWidget* List() const { return list_; }

 private:
  CUpnpGatewayWnd& device_;
  IOperatorNotifier& notifier_;
  QTableWidget* list_ = nullptr;
};

}  // namespace qor
