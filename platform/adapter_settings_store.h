#pragma once
// The server adapters' TCP/IP settings as the console changes them. The values keep the names the
// system has always given them (IPAddress, SubnetMask, DefaultGateway, EnableDHCP) in adapters.ini of
// the program folder, and each change is rendered as an ifupdown stanza that takes effect at the next
// boot, as the adapter settings always did.

#include <optional>
#include <string>
#include <vector>

namespace qor {

enum class AdapterType { Ethernet, Ppp, Loopback, Slip, Other };

// One network interface as the adapter list shows it.
struct AdapterEntry {
  std::string name;                    // the interface name, e.g. "eth0"
  AdapterType type = AdapterType::Ethernet;
  std::string ipAddress;               // first IPv4 address, dotted; empty when none
  std::string subnetMask;              // its mask, dotted
  std::string defaultGateway;          // dotted; empty when none
  int dhcpEnabled = 0;
};

// The adapter list: the system's in the program, a table in tests.
class IAdapterSource {
 public:
  virtual ~IAdapterSource() = default;
  // Every interface, in the system's order.
  virtual std::vector<AdapterEntry> Adapters() const = 0;
};

// The stored TCP/IP values of one interface.
struct AdapterTcpIpValues {
  std::string ipAddress;       // IPAddress
  std::string subnetMask;      // SubnetMask
  std::string defaultGateway;  // DefaultGateway; empty for none
  int enableDhcp = 0;          // EnableDHCP
};

// The values one change writes; the others keep their stored (or first seeded) values.
struct AdapterTcpIpChange {
  std::optional<std::string> ipAddress;
  std::optional<std::string> subnetMask;
  std::optional<std::string> defaultGateway;
  std::optional<int> enableDhcp;
};

class IAdapterSettingsStore {
 public:
  virtual ~IAdapterSettingsStore() = default;
  // Applies change to the adapter's values. False when the interface's settings cannot be changed;
  // nothing is written then.
  virtual bool Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change) = 0;
};

// The store of the program: adapters.ini in the program folder and
// <sysroot>/etc/network/interfaces.d/qormonitor-<interface>. An interface that the system's own
// interface files define is left alone. Neither folder has a default, so a test cannot reach /etc.
class CAdapterSettingsStore final : public IAdapterSettingsStore {
 public:
  // sysroot: "/" in the program; programFolder: the folder of adapters.ini. Both end in "/".
  CAdapterSettingsStore(std::string sysroot, std::string programFolder);

  // Seeds the interface's values from the adapter on first use, applies change, checks every value
  // (dotted IPv4, contiguous mask, EnableDHCP 0 or 1), then writes the stanza and adapters.ini. False,
  // with nothing written, for an invalid interface name or value, an interface defined elsewhere, or
  // a stanza that cannot be written; false after the stanza when adapters.ini cannot be written.
  bool Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change) override;

  // The values stored for an interface; nothing when adapters.ini holds none (or none valid) for it.
  std::optional<AdapterTcpIpValues> Stored(const std::string& interfaceName) const;
  // Where the interface's stanza goes.
  std::string StanzaPath(const std::string& interfaceName) const;
  // True when the system's interface files, other than our stanzas, define the interface.
  bool DefinedElsewhere(const std::string& interfaceName) const;

  // The stanza for an interface: "auto", then "inet dhcp", or "inet static" with address, netmask and
  // (when not empty) gateway.
  static std::string RenderStanza(const std::string& interfaceName, const AdapterTcpIpValues& values);

 private:
  std::string sysroot_;
  std::string iniPath_;
};

// True for a dotted IPv4 address other than 0.0.0.0.
bool IsUsableAddress(const std::string& text);
// True for a dotted IPv4 mask of 1 to 32 leading one bits and nothing else.
bool IsContiguousMask(const std::string& text);

}  // namespace qor
