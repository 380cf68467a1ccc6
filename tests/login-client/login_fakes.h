#pragma once
// Fixed adapter lists and an in-memory neighbour table for the login client's tests: the kernel's
// table needs root to change, and the adapters of the machine running the tests are nobody's choice.

#include <optional>
#include <string>
#include <vector>

#include "console/common/net_text.h"
#include "login-client/arp_guard.h"
#include "login-client/login_adapters.h"
#include "login-client/login_session.h"
#include "login-client/login_settings.h"
#include "platform/neighbour_table.h"
#include "tests/support/test_address.h"

namespace qor::test {

inline MacAddress Mac(const char* text) { return ParseMac(text).value(); }

class FakeAdapterSource final : public ILoginAdapterSource {
 public:
  std::optional<std::vector<LoginAdapter>> ReadAdapters() override {
    ++reads;
    return adapters;
  }
  std::optional<std::vector<LoginAdapter>> adapters = std::vector<LoginAdapter>{};
  int reads = 0;
};

// Keeps rows like the kernel: SetStatic changes an existing row only, Delete removes one.
class FakeNeighbourTable final : public INeighbourTable {
 public:
  std::optional<std::vector<NeighbourRow>> Read() override {
    ++reads;
    if (readFails) return std::nullopt;
    return rows;
  }
  bool SetStatic(int ifindex, std::uint32_t address, const MacAddress& mac) override {
    setStatic.push_back({address, mac});
    for (NeighbourRow& row : rows) {
      if (row.ifindex != ifindex || row.address != address) continue;
      row.mac = mac;
      row.hasMac = true;
      row.type = NEIGHBOUR_TYPE_STATIC;
      return true;
    }
    return false;
  }
  bool Delete(int ifindex, std::uint32_t address) override {
    deleted.push_back(address);
    return std::erase_if(rows, [&](const NeighbourRow& r) { return r.ifindex == ifindex && r.address == address; }) > 0;
  }
  void Add(const char* address, const char* mac, std::uint32_t type, int ifindex = 2) {
    NeighbourRow row;
    row.address = Ip(address);
    row.ifindex = ifindex;
    row.type = type;
    if (mac != nullptr) {
      row.mac = Mac(mac);
      row.hasMac = true;
    }
    rows.push_back(row);
  }

  std::vector<NeighbourRow> rows;
  bool readFails = false;
  int reads = 0;
  std::vector<ArpPinRecord> setStatic;
  std::vector<std::uint32_t> deleted;
};

inline LoginAdapter Adapter(const char* address, const char* gateway, const char* dhcp = "0.0.0.0",
                     const char* mac = "02-00-00-00-00-01") {
  LoginAdapter adapter;
  adapter.name = "eth0";
  adapter.index = 2;
  adapter.mac = Mac(mac);
  adapter.address = Ip(address);
  adapter.gateway = Ip(gateway);
  adapter.dhcpServer = Ip(dhcp);
  return adapter;
}

// Records the session's messages.
class RecordingLoginNotifier final : public ILoginNotifier {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  // Recorded among the messages, and apart: the boxes with the information icon.
  void ShowNotice(const std::string& text) override {
    messages.push_back(text);
    notices.push_back(text);
  }
  std::vector<std::string> messages;
  std::vector<std::string> notices;
};

// The login client's files under one temporary folder: the program folder itself, the INI file and
// the key below it as the XDG folders would hold them.
inline LoginSettingsPaths PathsUnder(const std::string& folder) {
  return {folder, folder + "config/Qor/QorLogin.ini", folder + "data/Qor/QorLogin.key"};
}

}  // namespace qor::test
