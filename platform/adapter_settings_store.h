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
  std::string nameServer;      // NameServer; rendered dns-nameservers (used where resolvconf runs)
};

// The values one change writes; the others keep their stored (or first seeded) values.
struct AdapterTcpIpChange {
  std::optional<std::string> ipAddress;
  std::optional<std::string> subnetMask;
  std::optional<std::string> defaultGateway;
  std::optional<int> enableDhcp;
  std::optional<std::string> nameServer;
};

// What Adopt did with an interface's definition in the system's interfaces file.
enum class AdoptResult {
  Adopted,     // its values are in adapters.ini and its stanza is the store's (see Adopt)
  NotDefined,  // the system's files do not define it, or the store keeps it already: nothing to move
  LeftInPlace, // defined with options we do not keep, or in another file: left where it is
  Failed,      // a file could not be written; see the path given. Everything was put back.
  NotUnique,   // after the change the system would not read exactly one definition; see the path
               // given (the files that define it). Everything was put back.
};

// Files changed together, as one change. Each keeps its bytes, mode and owner from before its first
// write (or its absence), so that a failed write, or a check that fails afterwards, puts every one of
// them back as it was. A symbolic link is written through: the file it points to changes, and the
// link stays a link.
class AdapterFileEdits {
 public:
  // Replaces the file at path (or the file a link at path points to) whole (WriteFileWhole) with
  // bytes, keeping the mode, owner and group of a file that exists; mode is that of a new file. False,
  // with failed set to path, when it cannot be written; the file is then as it was.
  bool Write(const std::string& path, const std::string& bytes, unsigned mode = 0644);
  // Makes the folder and the missing folders above it (mode 0755). False when it cannot.
  bool MakeFolder(const std::string& folder);
  // Puts back every file written, newest first, byte for byte with its mode and owner (a file that
  // was missing is removed, and so is a folder that was made), and forgets them. A file that is still
  // as it was (its write failed and left it intact) is not written again. Every file that is not as
  // it was afterwards is named in undoFailed, separated by ", ".
  void Undo();

  std::string failed;
  std::string undoFailed;

 private:
  struct Before {
    std::string path;  // the file itself: a link at the written path resolved
    bool existed = false;
    std::string bytes;
    unsigned mode = 0644;
    unsigned owner = 0;
    unsigned group = 0;
    bool folder = false;  // a folder made by the change
  };
  // True when the file at b.path is as b holds it.
  static bool Unchanged(const Before& b);
  std::vector<Before> before_;
};

// The file a write of path changes: path itself when it is no symbolic link (or missing), else the
// file the link resolves to. Nothing for a link that points nowhere.
std::optional<std::string> WriteTarget(const std::string& path);

// Whether WriteFileWhole can replace the file at path: it is missing, or a file (a link is followed
// to its file, which is replaced in its own folder) that may be written (not immutable, not on a
// read-only mount), and its folder, or the nearest folder that exists when folders are still to be
// made, takes new files.
bool CanReplaceFile(const std::string& path);

// Why a change of the store failed: the file that could not be written, or (notUnique) the files
// that define the interface, or (definedElsewhere) the system's file that defines it. Empty for a
// refused value or after success.
struct AdapterStoreFailure {
  std::string file;
  bool notUnique = false;
  bool definedElsewhere = false;
};

// The operator's texts of a failed change of the store.
inline constexpr const char* WRITE_FAILED_TEXT = "写入文件失败：";
inline constexpr const char* ADAPTER_NOT_UNIQUE_TEXT = "网卡设置已撤销：系统的网络配置中此网卡的定义不是唯一的一处：";
inline constexpr const char* ADAPTER_LEFT_IN_PLACE_TEXT = "网卡的定义不能由本程序修改，请先手工改写：";
inline constexpr const char* ADAPTER_VALUES_REFUSED_TEXT = "网卡的设置值不合法：";

// The message for a failure of the adapter's change: what failed and the file or files concerned.
std::string AdapterStoreFailureText(const std::string& adapter, const AdapterStoreFailure& failure);

class IAdapterSettingsStore {
 public:
  virtual ~IAdapterSettingsStore() = default;
  // Applies change to the adapter's values. False when the interface's settings cannot be changed;
  // nothing is written then.
  virtual bool Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change) = 0;
  // Every check of Update, writing nothing: the interface's name, where it is defined, the values,
  // and the files it would write. False, with LastFailure set, when Update would fail before writing.
  virtual bool CheckUpdate(const AdapterEntry& adapter, const AdapterTcpIpChange& change) = 0;
  // Update as one part of a larger change: its writes join edits. False with LastFailure set; what
  // edits holds is then for the caller to put back (edits.Undo), this part's writes among them.
  virtual bool Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change, AdapterFileEdits& edits) = 0;
  // Why the last change or check failed.
  virtual const AdapterStoreFailure& LastFailure() const = 0;
};

// The store of the program: adapters.ini in the program folder and, for each interface, one stanza
// where the system reads it: <sysroot>/etc/network/interfaces.d/qormonitor-<interface> when the
// interfaces file includes that file, else a stanza in the interfaces file itself behind the
// store's marker line. An interface that the system's own interface files define is left alone.
// Neither folder has a default, so a test cannot reach /etc.
class CAdapterSettingsStore final : public IAdapterSettingsStore {
 public:
  // sysroot: "/" in the program; programFolder: the folder of adapters.ini. Both end in "/".
  CAdapterSettingsStore(std::string sysroot, std::string programFolder);

  // Seeds the interface's values from the adapter on first use, applies change, checks every value
  // (dotted IPv4, contiguous mask, EnableDHCP 0 or 1), then writes the stanza and adapters.ini, and
  // checks that the system then reads exactly one definition of the interface. False, with nothing
  // changed, for an invalid interface name or value, an interface defined elsewhere, a file that
  // cannot be written or a definition that is not unique (see LastFailure).
  bool Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change) override;
  bool CheckUpdate(const AdapterEntry& adapter, const AdapterTcpIpChange& change) override;
  bool Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change, AdapterFileEdits& edits) override;

  // Why the last Update, CheckUpdate or Adopt failed: the file that could not be written, or
  // (notUnique) the files that define the interface, or (definedElsewhere) the file that defines it.
  // Empty after success or a refused value.
  using Failure = AdapterStoreFailure;
  const Failure& LastFailure() const override { return failure_; }

  // The values stored for an interface; nothing when adapters.ini holds none (or none valid) for it.
  std::optional<AdapterTcpIpValues> Stored(const std::string& interfaceName) const;
  // Where the interface's stanza goes.
  std::string StanzaPath(const std::string& interfaceName) const;
  // True when the system's interface files, other than the store's stanzas, define the interface.
  bool DefinedElsewhere(const std::string& interfaceName) const;
  // Moves the interface's definition from <sysroot>etc/network/interfaces into the store: an
  // "inet static" stanza with only address, netmask, gateway and dns-nameservers options, or an
  // "inet dhcp" stanza without options, defined nowhere else. The file is first saved once as
  // interfaces.qormonitor-save. When the interfaces file includes our interfaces.d file, the stanza
  // and its auto or allow-hotplug line are commented out behind a marker line and our file takes
  // it; otherwise the stanza stays in the interfaces file as the store's own. Its values seed
  // adapters.ini. Afterwards the system must read exactly one definition, or everything is put
  // back. LeftInPlace sets *path to the file that keeps the definition; Failed to the file that
  // could not be written; NotUnique to the files that define it.
  AdoptResult Adopt(const std::string& interfaceName, std::string* path = nullptr);
  // Adopt as one part of a larger change: its writes (the saved copy among them) join edits, and
  // after Failed or NotUnique nothing is put back here: the caller's edits.Undo puts back the whole
  // change.
  AdoptResult Adopt(const std::string& interfaceName, std::string* path, AdapterFileEdits& edits);
  // <sysroot>etc/network/interfaces
  std::string InterfacesPath() const { return sysroot_ + "etc/network/interfaces"; }

  // The stanza for an interface: "auto", then "inet dhcp", or "inet static" with address, netmask and
  // (when not empty) gateway and dns-nameservers.
  static std::string RenderStanza(const std::string& interfaceName, const AdapterTcpIpValues& values);
  // The same without the comment and the "auto" line: the iface line and its options.
  static std::string RenderIface(const std::string& interfaceName, const AdapterTcpIpValues& values);

 private:
  // A file other than the interfaces file and our stanza that defines the interface; empty when none.
  std::string OtherDefinition(const std::string& interfaceName) const;
  // The file of the system's own definition of the interface: the interfaces file or another one;
  // empty when only the store defines it, or nothing does.
  std::string SystemDefinition(const std::string& interfaceName) const;
  // The file that Update writes the interface's stanza to.
  std::string StanzaTarget(const std::string& interfaceName) const;
  // The checks of Update: the values it would write, or nothing with failure_ set.
  std::optional<AdapterTcpIpValues> Prepare(const AdapterEntry& adapter, const AdapterTcpIpChange& change);
  bool WriteIni(AdapterFileEdits& edits, const std::string& interfaceName, const AdapterTcpIpValues& values);
  // Ends a change: false, with failure_ set, when written is false or the system would not read
  // exactly one definition of the interface. The caller puts the files back.
  bool Commit(AdapterFileEdits& edits, bool written, const std::string& interfaceName);

  std::string sysroot_;
  std::string iniPath_;
  Failure failure_;
};

// True for a dotted IPv4 address other than 0.0.0.0.
bool IsUsableAddress(const std::string& text);
// True for a dotted IPv4 mask of 1 to 32 leading one bits and nothing else.
bool IsContiguousMask(const std::string& text);

}  // namespace qor
