#include "platform/adapter_settings_store.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>

#include "console/common/net_text.h"
#include "console/common/write_file_whole.h"

namespace qor {
namespace {

constexpr const char* INI_NAME = "adapters.ini";
constexpr const char* STANZA_PREFIX = "qormonitor-";
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

using IniSection = std::map<std::string, std::string>;
using IniFile = std::map<std::string, IniSection>;

std::string ReadFileBounded(const std::string& path) {
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[8192];
  while (data.size() < MAX_FILE_BYTES) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A plain INI file: "[section]" and "key=value" lines; anything else is skipped.
IniFile ParseIni(const std::string& text) {
  IniFile ini;
  std::istringstream in(text);
  std::string line;
  std::string section;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      inSection = true;
      ini[section];
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    ini[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return ini;
}

std::string RenderIni(const IniFile& ini) {
  std::string out;
  for (const auto& [section, values] : ini) {
    out += "[" + section + "]\n";
    for (const auto& [key, value] : values) out += key + "=" + value + "\n";
    out += "\n";
  }
  return out;
}

// Interface names as the kernel allows them, without anything that could leave a file name or a line.
bool IsValidInterfaceName(const std::string& name) {
  if (name.empty() || name.size() > 15) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool IsEmptyOrUsable(const std::string& text) { return text.empty() || IsUsableAddress(text); }

// A stored value counts only when it is well formed; otherwise the seed stands.
std::string AddressValue(const IniSection& s, const char* key, const std::string& seed, bool mask) {
  const auto it = s.find(key);
  if (it == s.end()) return seed;
  if (mask ? IsContiguousMask(it->second) : IsEmptyOrUsable(it->second)) return it->second;
  return seed;
}

AdapterTcpIpValues ValuesFromSection(const IniSection& s, const AdapterTcpIpValues& seed) {
  AdapterTcpIpValues v;
  v.ipAddress = AddressValue(s, "IPAddress", seed.ipAddress, false);
  v.subnetMask = AddressValue(s, "SubnetMask", seed.subnetMask, true);
  v.defaultGateway = AddressValue(s, "DefaultGateway", seed.defaultGateway, false);
  const auto it = s.find("EnableDHCP");
  v.enableDhcp = (it != s.end() && (it->second == "0" || it->second == "1")) ? it->second[0] - '0' : seed.enableDhcp;
  v.nameServer = AddressValue(s, "NameServer", seed.nameServer, false);
  return v;
}

bool ValuesAreSound(const AdapterTcpIpValues& v) {
  if (v.enableDhcp != 0 && v.enableDhcp != 1) return false;
  if (!IsEmptyOrUsable(v.ipAddress) || !IsEmptyOrUsable(v.defaultGateway) || !IsEmptyOrUsable(v.nameServer)) {
    return false;
  }
  if (!v.subnetMask.empty() && !IsContiguousMask(v.subnetMask)) return false;
  // A fixed address needs the address and the mask.
  return v.enableDhcp == 1 || (!v.ipAddress.empty() && !v.subnetMask.empty());
}

bool FileDefines(const std::string& path, const std::string& name) {
  std::istringstream in(ReadFileBounded(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    std::string second;
    words >> first >> second;
    if (first == "iface" && second == name) return true;
  }
  return false;
}

}  // namespace

bool IsUsableAddress(const std::string& text) {
  const auto a = ParseAddress(text);
  return a.has_value() && *a != 0;
}

bool IsContiguousMask(const std::string& text) {
  const auto a = ParseAddress(text);
  if (!a) return false;
  const std::uint32_t m = NetToHost32(*a);
  const std::uint32_t inverse = ~m;
  return m != 0 && (inverse & (inverse + 1)) == 0;
}

CAdapterSettingsStore::CAdapterSettingsStore(std::string sysroot, std::string programFolder)
    : sysroot_(std::move(sysroot)), iniPath_(std::move(programFolder) + INI_NAME) {}

std::string CAdapterSettingsStore::StanzaPath(const std::string& interfaceName) const {
  // run-parts style names (letters, digits, "_" and "-") so that a source-directory line reads it too.
  std::string file = STANZA_PREFIX;
  for (char c : interfaceName) file += (c == '.' || c == ':') ? '_' : c;
  return sysroot_ + "etc/network/interfaces.d/" + file;
}

bool CAdapterSettingsStore::DefinedElsewhere(const std::string& interfaceName) const {
  // A second definition of the interface would make ifupdown refuse it at boot.
  if (FileDefines(sysroot_ + "etc/network/interfaces", interfaceName)) return true;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysroot_ + "etc/network/interfaces.d", ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(STANZA_PREFIX, 0) == 0) continue;
    if (FileDefines(entry.path().string(), interfaceName)) return true;
  }
  return false;
}

std::optional<AdapterTcpIpValues> CAdapterSettingsStore::Stored(const std::string& interfaceName) const {
  const IniFile ini = ParseIni(ReadFileBounded(iniPath_));
  const auto it = ini.find(interfaceName);
  if (it == ini.end() || it->second.empty()) return std::nullopt;
  return ValuesFromSection(it->second, AdapterTcpIpValues{});
}

std::string CAdapterSettingsStore::RenderStanza(const std::string& interfaceName, const AdapterTcpIpValues& v) {
  std::string out = "# QorMonitor: settings of the server adapter, in force from the next boot.\n";
  out += "auto " + interfaceName + "\n";
  if (v.enableDhcp == 1) return out + "iface " + interfaceName + " inet dhcp\n";
  out += "iface " + interfaceName + " inet static\n";
  out += "    address " + v.ipAddress + "\n";
  out += "    netmask " + v.subnetMask + "\n";
  if (!v.defaultGateway.empty()) out += "    gateway " + v.defaultGateway + "\n";
  if (!v.nameServer.empty()) out += "    dns-nameservers " + v.nameServer + "\n";
  return out;
}

bool CAdapterSettingsStore::Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change) {
  if (!IsValidInterfaceName(adapter.name) || DefinedElsewhere(adapter.name)) return false;

  IniFile ini = ParseIni(ReadFileBounded(iniPath_));
  const AdapterTcpIpValues seed{adapter.ipAddress, adapter.subnetMask, adapter.defaultGateway,
                                adapter.dhcpEnabled != 0 ? 1 : 0, {}};
  const auto found = ini.find(adapter.name);
  AdapterTcpIpValues v = found == ini.end() ? seed : ValuesFromSection(found->second, seed);
  if (change.ipAddress) v.ipAddress = *change.ipAddress;
  if (change.subnetMask) v.subnetMask = *change.subnetMask;
  if (change.defaultGateway) v.defaultGateway = *change.defaultGateway;
  if (change.enableDhcp) v.enableDhcp = *change.enableDhcp;
  if (change.nameServer) v.nameServer = *change.nameServer;
  return WriteValues(adapter.name, v);
}

bool CAdapterSettingsStore::WriteValues(const std::string& interfaceName, const AdapterTcpIpValues& v) {
  // The stanza runs as root at boot: only well-formed values reach it.
  if (!ValuesAreSound(v)) return false;

  std::error_code ec;
  std::filesystem::create_directories(sysroot_ + "etc/network/interfaces.d", ec);
  if (!WriteFileWhole(StanzaPath(interfaceName), RenderStanza(interfaceName, v), 0644)) return false;

  IniFile ini = ParseIni(ReadFileBounded(iniPath_));
  IniSection& s = ini[interfaceName];
  s["IPAddress"] = v.ipAddress;
  s["SubnetMask"] = v.subnetMask;
  s["DefaultGateway"] = v.defaultGateway;
  s["EnableDHCP"] = std::to_string(v.enableDhcp);
  if (v.nameServer.empty()) {
    s.erase("NameServer");
  } else {
    s["NameServer"] = v.nameServer;
  }
  return WriteFileWhole(iniPath_, RenderIni(ini), 0644);
}

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// The words that begin a new stanza in an interfaces file; any other line belongs to the stanza above.
bool StartsStanza(const std::string& word) {
  return word == "iface" || word == "auto" || word == "mapping" || word == "source" || word == "source-directory" ||
         word.rfind("allow-", 0) == 0 || word.rfind("no-", 0) == 0;
}

std::string MaskOfPrefix(int bits) {
  const std::uint32_t m = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  return std::to_string(m >> 24) + "." + std::to_string((m >> 16) & 255) + "." + std::to_string((m >> 8) & 255) +
         "." + std::to_string(m & 255);
}

}  // namespace

AdoptResult CAdapterSettingsStore::Adopt(const std::string& interfaceName, std::string* path) {
  if (!IsValidInterfaceName(interfaceName)) return AdoptResult::NotDefined;
  const std::string file = InterfacesPath();
  const std::string text = ReadFileBounded(file);
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  // The stanza: its iface line and the option lines up to the next stanza.
  std::size_t first = lines.size(), last = lines.size();
  std::string method;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto w = Words(lines[i]);
    if (w.size() >= 4 && w[0] == "iface" && w[1] == interfaceName && w[2] == "inet") {
      first = i;
      method = w[3];
      last = i + 1;
      while (last < lines.size()) {
        const auto next = Words(lines[last]);
        if (!next.empty() && next[0][0] != '#' && StartsStanza(next[0])) break;
        ++last;
      }
      break;
    }
  }
  if (first == lines.size()) {
    if (!DefinedElsewhere(interfaceName)) return AdoptResult::NotDefined;
    // Another file of interfaces.d defines it.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sysroot_ + "etc/network/interfaces.d", ec)) {
      if (entry.path().filename().string().rfind(STANZA_PREFIX, 0) == 0) continue;
      if (FileDefines(entry.path().string(), interfaceName)) {
        if (path) *path = entry.path().string();
        break;
      }
    }
    return AdoptResult::LeftInPlace;
  }
  AdapterTcpIpValues v;
  bool keep = method == "static" || method == "dhcp";
  v.enableDhcp = method == "dhcp" ? 1 : 0;
  for (std::size_t i = first + 1; i < last && keep; ++i) {
    const auto w = Words(lines[i]);
    if (w.empty() || w[0][0] == '#') continue;
    if (method == "dhcp" || w.size() != 2) {
      keep = false;
    } else if (w[0] == "address") {
      const auto slash = w[1].find('/');
      v.ipAddress = w[1].substr(0, slash);
      if (slash != std::string::npos) {
        const auto bits = std::atoi(w[1].substr(slash + 1).c_str());
        if (bits < 1 || bits > 32 || w[1].substr(slash + 1).find_first_not_of("0123456789") != std::string::npos) {
          keep = false;
        } else if (v.subnetMask.empty()) {
          v.subnetMask = MaskOfPrefix(bits);
        }
      }
    } else if (w[0] == "netmask") {
      v.subnetMask = w[1];
    } else if (w[0] == "gateway") {
      v.defaultGateway = w[1];
    } else if (w[0] == "dns-nameservers") {
      v.nameServer = w[1];
    } else {
      keep = false;
    }
  }
  if (!keep || !ValuesAreSound(v)) {
    if (path) *path = file;
    return AdoptResult::LeftInPlace;
  }
  // The administrator's file is saved once, before the first change.
  const std::string save = file + ".qormonitor-save";
  if (::access(save.c_str(), F_OK) != 0 && !WriteFileWhole(save, text, 0644)) {
    if (path) *path = save;
    return AdoptResult::Failed;
  }
  const std::string marker = "# QorMonitor: " + interfaceName + " is set in interfaces.d/" +
                             StanzaPath(interfaceName).substr(StanzaPath(interfaceName).rfind('/') + 1);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto w = Words(lines[i]);
    const bool autoLine = w.size() == 2 && (w[0] == "auto" || w[0] == "allow-hotplug") && w[1] == interfaceName;
    if (i == first) out += marker + "\n";
    if ((i >= first && i < last && !lines[i].empty()) || autoLine) {
      out += "#" + lines[i] + "\n";
    } else {
      out += lines[i] + "\n";
    }
  }
  // Our stanza first: a failure then leaves the interface defined where it was.
  if (!WriteValues(interfaceName, v)) {
    if (path) *path = StanzaPath(interfaceName);
    return AdoptResult::Failed;
  }
  if (!WriteFileWhole(file, out, 0644)) {
    ::unlink(StanzaPath(interfaceName).c_str());
    if (path) *path = file;
    return AdoptResult::Failed;
  }
  return AdoptResult::Adopted;
}

}  // namespace qor
