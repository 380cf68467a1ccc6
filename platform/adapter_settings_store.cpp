#include "platform/adapter_settings_store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/net_text.h"
#include "console/common/write_file_whole.h"
#include "platform/interfaces_files.h"

namespace qor {
namespace {

constexpr const char* INI_NAME = "adapters.ini";
constexpr const char* STANZA_PREFIX = "qormonitor-";
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

using IniSection = std::map<std::string, std::string>;
using IniFile = std::map<std::string, IniSection>;

std::string ReadFileBounded(const std::string& path, std::size_t maxBytes = MAX_FILE_BYTES) {
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[8192];
  while (data.size() < maxBytes) {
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The line right above a stanza that the store keeps in the interfaces file itself, because the
// system does not read our file in interfaces.d.
std::string InPlaceMarker(const std::string& name) {
  return "# QorMonitor: " + name + " is set here from the console's adapters.ini";
}

// The words that begin a new stanza in an interfaces file; any other line belongs to the stanza above.
bool StartsStanza(const std::string& word) {
  return word == "iface" || word == "auto" || word == "mapping" || word == "source" || word == "source-directory" ||
         word.rfind("allow-", 0) == 0 || word.rfind("no-", 0) == 0 || word == "rename";
}

// An interface's IPv4 stanza in the lines of a file: its iface line, the end of its option lines,
// its method, and whether the store keeps it there (its marker line is right above it).
struct Stanza {
  bool found = false;
  std::size_t first = 0;  // the iface line
  std::size_t end = 0;    // after the last option line
  std::string method;
  bool ours = false;
  std::size_t others = 0;  // further "iface <name>" lines of any family
};

Stanza FindStanza(const std::vector<std::string>& lines, const std::string& name) {
  Stanza st;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto w = InterfacesLineWords(lines[i]);
    if (w.size() < 2 || w[0] != "iface" || w[1] != name) continue;
    if (st.found || w.size() < 4 || w[2] != "inet") {
      ++st.others;
      continue;
    }
    st.found = true;
    st.first = i;
    st.method = w[3];
    st.ours = i > 0 && lines[i - 1] == InPlaceMarker(name);
    st.end = i + 1;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const auto next = InterfacesLineWords(lines[j]);
      if (next.empty() || next[0][0] == '#') continue;
      if (StartsStanza(next[0])) break;
      st.end = j + 1;
    }
  }
  return st;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

std::optional<std::string> WriteTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool AdapterFileEdits::Write(const std::string& path, const std::string& bytes, unsigned mode) {
  // Written through a link, so that the link stays and the file it points to changes.
  const auto target = WriteTarget(path);
  if (!target) {
    failed = path;
    return false;
  }
  auto known = std::find_if(before_.begin(), before_.end(), [&](const Before& b) { return b.path == *target && !b.folder; });
  if (known == before_.end()) {
    Before b{*target, false, {}, 0644, 0, 0, false};
    struct stat st {};
    b.existed = ::stat(target->c_str(), &st) == 0;
    if (b.existed) {
      b.mode = st.st_mode & 07777;
      b.owner = st.st_uid;
      b.group = st.st_gid;
      // A file that cannot be read whole could not be put back: it is not written.
      const auto size = static_cast<std::size_t>(st.st_size);
      b.bytes = ReadFileBounded(*target, size + 1);
      if (!S_ISREG(st.st_mode) || b.bytes.size() != size) {
        failed = path;
        return false;
      }
    }
    before_.push_back(b);
    known = before_.end() - 1;
  }
  // A file that was there keeps its mode as well: an interfaces file kept from other users' eyes
  // (it may hold keys) stays so.
  const bool written = known->existed ? WriteFileWhole(*target, bytes, known->mode, known->owner, known->group)
                                      : WriteFileWhole(*target, bytes, mode);
  if (!written) {
    failed = path;
    return false;
  }
  return true;
}

bool AdapterFileEdits::MakeFolder(const std::string& folder) {
  std::vector<std::string> missing;
  std::error_code ec;
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      failed = *it;
      return false;
    }
    before_.push_back({*it, false, {}, 0755, 0, 0, true});
  }
  if (std::filesystem::is_directory(folder, ec)) return true;
  failed = folder;
  return false;
}

bool AdapterFileEdits::Unchanged(const Before& b) {
  struct stat st {};
  if (::lstat(b.path.c_str(), &st) != 0) return !b.existed && errno == ENOENT;
  if (!b.existed || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 07777) != b.mode || st.st_uid != b.owner || st.st_gid != b.group) return false;
  if (static_cast<std::size_t>(st.st_size) != b.bytes.size()) return false;
  return ReadFileBounded(b.path, b.bytes.size() + 1) == b.bytes;
}

void AdapterFileEdits::Undo() {
  for (auto it = before_.rbegin(); it != before_.rend(); ++it) {
    bool ok = false;
    if (it->folder) {
      ok = ::rmdir(it->path.c_str()) == 0 || errno == ENOENT;
    } else if (Unchanged(*it)) {
      // Its write failed and left it as it was (a full disk may refuse writing it again as well).
      ok = true;
    } else if (it->existed) {
      ok = WriteFileWhole(it->path, it->bytes, it->mode, it->owner, it->group);
    } else {
      ok = ::unlink(it->path.c_str()) == 0 || errno == ENOENT;
    }
    if (!ok) undoFailed += (undoFailed.empty() ? "" : ", ") + it->path;
  }
  before_.clear();
}

bool CanReplaceFile(const std::string& path) {
  const auto target = WriteTarget(path);
  if (!target) return false;
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || ::access(target->c_str(), W_OK) != 0) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  // WriteFileWhole makes a temporary file beside it and renames it over the file.
  std::filesystem::path folder = std::filesystem::path(*target).parent_path();
  std::error_code ec;
  while (!folder.empty() && folder != folder.root_path() && !std::filesystem::exists(folder, ec)) {
    folder = folder.parent_path();
  }
  if (folder.empty()) folder = ".";
  return std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string AdapterStoreFailureText(const std::string& adapter, const AdapterStoreFailure& f) {
  if (f.notUnique) return std::string(ADAPTER_NOT_UNIQUE_TEXT) + adapter + " (" + f.file + ")";
  if (f.definedElsewhere) return std::string(ADAPTER_LEFT_IN_PLACE_TEXT) + adapter + " (" + f.file + ")";
  if (f.file.empty()) return ADAPTER_VALUES_REFUSED_TEXT + adapter;
  return WRITE_FAILED_TEXT + f.file;
}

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

std::string CAdapterSettingsStore::OtherDefinition(const std::string& interfaceName) const {
  const std::string own = StanzaPath(interfaceName);
  auto other = [&](const std::string& file) {
    return file != InterfacesPath() && file != own && FileDefines(file, interfaceName);
  };
  const CInterfacesFiles system(sysroot_);
  for (const auto& file : system.Files()) {
    if (other(file)) return file;
  }
  // interfaces.d is looked at whether or not it is read now: a later "source" line would make a
  // second definition of the interface, which ifupdown refuses at boot.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysroot_ + "etc/network/interfaces.d", ec)) {
    const std::string file = entry.path().string();
    if (entry.path().filename().string().rfind(STANZA_PREFIX, 0) == 0) continue;
    if (other(file)) return file;
  }
  return {};
}

std::string CAdapterSettingsStore::SystemDefinition(const std::string& interfaceName) const {
  const Stanza st = FindStanza(Lines(ReadFileBounded(InterfacesPath())), interfaceName);
  if ((st.found && !st.ours) || st.others > 0) return InterfacesPath();
  return OtherDefinition(interfaceName);
}

bool CAdapterSettingsStore::DefinedElsewhere(const std::string& interfaceName) const {
  return !SystemDefinition(interfaceName).empty();
}

std::optional<AdapterTcpIpValues> CAdapterSettingsStore::Stored(const std::string& interfaceName) const {
  const IniFile ini = ParseIni(ReadFileBounded(iniPath_));
  const auto it = ini.find(interfaceName);
  if (it == ini.end() || it->second.empty()) return std::nullopt;
  return ValuesFromSection(it->second, AdapterTcpIpValues{});
}

std::string CAdapterSettingsStore::RenderIface(const std::string& interfaceName, const AdapterTcpIpValues& v) {
  if (v.enableDhcp == 1) return "iface " + interfaceName + " inet dhcp\n";
  std::string out = "iface " + interfaceName + " inet static\n";
  out += "    address " + v.ipAddress + "\n";
  out += "    netmask " + v.subnetMask + "\n";
  if (!v.defaultGateway.empty()) out += "    gateway " + v.defaultGateway + "\n";
  if (!v.nameServer.empty()) out += "    dns-nameservers " + v.nameServer + "\n";
  return out;
}

std::string CAdapterSettingsStore::RenderStanza(const std::string& interfaceName, const AdapterTcpIpValues& v) {
  return "# QorMonitor: settings of the server adapter, in force from the next boot.\nauto " + interfaceName + "\n" +
         RenderIface(interfaceName, v);
}

std::string CAdapterSettingsStore::StanzaTarget(const std::string& interfaceName) const {
  const Stanza st = FindStanza(Lines(ReadFileBounded(InterfacesPath())), interfaceName);
  if (st.found && st.ours) return InterfacesPath();
  if (CInterfacesFiles(sysroot_).Reads(StanzaPath(interfaceName))) return StanzaPath(interfaceName);
  return InterfacesPath();
}

std::optional<AdapterTcpIpValues> CAdapterSettingsStore::Prepare(const AdapterEntry& adapter,
                                                                 const AdapterTcpIpChange& change) {
  failure_ = {};
  if (!IsValidInterfaceName(adapter.name)) return std::nullopt;
  failure_.file = SystemDefinition(adapter.name);
  if (!failure_.file.empty()) {
    failure_.definedElsewhere = true;
    return std::nullopt;
  }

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
  // The stanza runs as root at boot: only well-formed values reach it.
  if (!ValuesAreSound(v)) return std::nullopt;
  // Afterwards the system must read exactly one definition, the one written: a stanza of ours left
  // in another file that is read would make a second.
  const std::string target = StanzaTarget(adapter.name);
  std::vector<std::string> definitions = CInterfacesFiles(sysroot_).Definitions(adapter.name);
  if (std::any_of(definitions.begin(), definitions.end(), [&](const std::string& f) { return f != target; })) {
    if (std::find(definitions.begin(), definitions.end(), target) == definitions.end()) {
      definitions.insert(definitions.begin(), target);
    }
    failure_.notUnique = true;
    for (const std::string& file : definitions) failure_.file += (failure_.file.empty() ? "" : ", ") + file;
    return std::nullopt;
  }
  for (const std::string& file : {target, iniPath_}) {
    if (!CanReplaceFile(file)) {
      failure_.file = file;
      return std::nullopt;
    }
  }
  return v;
}

bool CAdapterSettingsStore::CheckUpdate(const AdapterEntry& adapter, const AdapterTcpIpChange& change) {
  return Prepare(adapter, change).has_value();
}

bool CAdapterSettingsStore::Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change) {
  AdapterFileEdits edits;
  if (Update(adapter, change, edits)) return true;
  edits.Undo();
  return false;
}

bool CAdapterSettingsStore::Update(const AdapterEntry& adapter, const AdapterTcpIpChange& change,
                                   AdapterFileEdits& edits) {
  const auto values = Prepare(adapter, change);
  if (!values) return false;
  const AdapterTcpIpValues& v = *values;
  const std::string file = InterfacesPath();
  const std::string text = ReadFileBounded(file);
  std::vector<std::string> lines = Lines(text);
  const Stanza st = FindStanza(lines, adapter.name);
  bool ok = false;
  if (st.found && st.ours) {
    // Kept in the interfaces file itself: its lines there are replaced.
    std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(st.first));
    out.push_back(RenderIface(adapter.name, v));
    out.back().pop_back();
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(st.end), lines.end());
    ok = edits.Write(file, JoinLines(out));
  } else if (CInterfacesFiles(sysroot_).Reads(StanzaPath(adapter.name))) {
    ok = edits.MakeFolder(sysroot_ + "etc/network/interfaces.d") &&
         edits.Write(StanzaPath(adapter.name), RenderStanza(adapter.name, v));
  } else {
    // The system does not read interfaces.d: the stanza goes where it reads, at the end of interfaces.
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\nauto " + adapter.name + "\n" + InPlaceMarker(adapter.name) + "\n" + RenderIface(adapter.name, v);
    ok = edits.Write(file, out);
  }
  return Commit(edits, ok && WriteIni(edits, adapter.name, v), adapter.name);
}

bool CAdapterSettingsStore::WriteIni(AdapterFileEdits& edits, const std::string& interfaceName,
                                     const AdapterTcpIpValues& v) {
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
  return edits.Write(iniPath_, RenderIni(ini));
}

bool CAdapterSettingsStore::Commit(AdapterFileEdits& edits, bool written, const std::string& interfaceName) {
  if (!written) {
    failure_.file = edits.failed;
    return false;
  }
  // What ifupdown will read must define the interface exactly once; anything else is put back.
  const auto definitions = CInterfacesFiles(sysroot_).Definitions(interfaceName);
  if (definitions.size() == 1) return true;
  failure_.notUnique = true;
  failure_.file = definitions.empty() ? InterfacesPath() : definitions.front();
  for (std::size_t i = 1; i < definitions.size(); ++i) {
    if (definitions[i] != failure_.file) failure_.file += ", " + definitions[i];
  }
  return false;
}

namespace {

std::string MaskOfPrefix(int bits) {
  const std::uint32_t m = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  return std::to_string(m >> 24) + "." + std::to_string((m >> 16) & 255) + "." + std::to_string((m >> 8) & 255) +
         "." + std::to_string(m & 255);
}

}  // namespace

AdoptResult CAdapterSettingsStore::Adopt(const std::string& interfaceName, std::string* path) {
  AdapterFileEdits edits;
  const AdoptResult result = Adopt(interfaceName, path, edits);
  if (result == AdoptResult::Failed || result == AdoptResult::NotUnique) edits.Undo();
  return result;
}

AdoptResult CAdapterSettingsStore::Adopt(const std::string& interfaceName, std::string* path,
                                         AdapterFileEdits& edits) {
  failure_ = {};
  auto report = [path](const std::string& file) {
    if (path) *path = file;
  };
  if (!IsValidInterfaceName(interfaceName)) return AdoptResult::NotDefined;
  const std::string file = InterfacesPath();
  const std::string text = ReadFileBounded(file);
  const std::vector<std::string> lines = Lines(text);
  const Stanza st = FindStanza(lines, interfaceName);
  const std::string other = OtherDefinition(interfaceName);
  if (!st.found || st.ours) {
    if (st.found || other.empty()) return AdoptResult::NotDefined;  // nothing, or nothing left, to move
    report(other);
    return AdoptResult::LeftInPlace;
  }
  // Defined in another file too, or for another family: not ours to choose between them.
  if (!other.empty() || st.others > 0) {
    report(other.empty() ? file : other);
    return AdoptResult::LeftInPlace;
  }
  AdapterTcpIpValues v;
  bool keep = st.method == "static" || st.method == "dhcp";
  v.enableDhcp = st.method == "dhcp" ? 1 : 0;
  for (std::size_t i = st.first + 1; i < st.end && keep; ++i) {
    const auto w = InterfacesLineWords(lines[i]);
    if (w.empty() || w[0][0] == '#') continue;
    if (st.method == "dhcp" || w.size() != 2) {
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
    report(file);
    return AdoptResult::LeftInPlace;
  }
  // The administrator's file is saved once, before the first change.
  const std::string save = file + ".qormonitor-save";
  if (::access(save.c_str(), F_OK) != 0 && !edits.Write(save, text)) {
    failure_.file = save;
    report(save);
    return AdoptResult::Failed;
  }
  bool written = false;
  if (CInterfacesFiles(sysroot_).Reads(StanzaPath(interfaceName))) {
    // Our stanza in interfaces.d, and the old one commented out behind a marker line.
    const std::string stanza = StanzaPath(interfaceName);
    const std::string marker =
        "# QorMonitor: " + interfaceName + " is set in interfaces.d/" + stanza.substr(stanza.rfind('/') + 1);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto w = InterfacesLineWords(lines[i]);
      const bool autoLine = w.size() == 2 && (w[0] == "auto" || w[0] == "allow-hotplug") && w[1] == interfaceName;
      if (i == st.first) out += marker + "\n";
      if ((i >= st.first && i < st.end && !lines[i].empty()) || autoLine) {
        out += "#" + lines[i] + "\n";
      } else {
        out += lines[i] + "\n";
      }
    }
    // Our stanza first: a failure then leaves the interface defined where it was.
    written = edits.MakeFolder(sysroot_ + "etc/network/interfaces.d") &&
              edits.Write(stanza, RenderStanza(interfaceName, v)) && edits.Write(file, out);
  } else {
    // The system does not read our file: the stanza stays in interfaces, marked as the store's.
    std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(st.first));
    out.push_back(InPlaceMarker(interfaceName));
    out.push_back(RenderIface(interfaceName, v));
    out.back().pop_back();
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(st.end), lines.end());
    written = edits.Write(file, JoinLines(out));
  }
  if (!Commit(edits, written && WriteIni(edits, interfaceName, v), interfaceName)) {
    report(failure_.file);
    return failure_.notUnique ? AdoptResult::NotUnique : AdoptResult::Failed;
  }
  return AdoptResult::Adopted;
}

}  // namespace qor
