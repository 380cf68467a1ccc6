#pragma once
// CWanExitDlg: which of the server's network interfaces is the uplink (wanif.txt).

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "platform/net_info.h"

class QTableWidget;

namespace qor {

// Where the dialog finds the server's interfaces: the adapter list of the WAN set-up's reader and
// the sysfs folder whose <if>/device/driver names each interface's device.
struct AdapterSource {
  std::function<std::vector<AdapterInfo>()> list;
  std::string sysClassNet = "/sys/class/net";
};

// The program's source: the machine's interfaces.
AdapterSource SystemAdapterSource();

// The device description shown after "->": the kernel driver of sysClassNet/<if>/device/driver, else
// the interface name.
std::string DeviceDescription(const std::string& sysClassNet, const std::string& interfaceName);

class CWanExitDlg : public QDialog {
  Q_OBJECT
 public:
  // One row per interface of the source other than PPP, loopback and SLIP, each inserted at the top.
  CWanExitDlg(const AdapterSource& adapters, QWidget* parent = nullptr);

  // Ticks the rows that the WAN list names ("name->device", optionally ",adsl").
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
