#include "platform/net_info.h"

#include <filesystem>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor {
namespace {

// The readers take at most this much of a system file; the files they read are far smaller.
constexpr std::size_t MAX_FILE_BYTES = 1u << 20;
constexpr std::chrono::milliseconds RESOLVE_POLL_STEP{20};
constexpr std::uint16_t DISCARD_PORT = 9;

std::optional<std::string> ReadFileHead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char chunk[4096];
  while (data.size() < MAX_FILE_BYTES) {
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, MAX_FILE_BYTES - data.size())));
    if (in.gcount() <= 0) break;
    data.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return data;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The blank-separated words of a text (blanks include a CR left by a DOS editor).
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::uint32_t> ParseHex32(std::string_view word) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

// Strict dotted IPv4 through inet_pton: four decimal parts and nothing else.
std::optional<std::uint32_t> ParseDotted(std::string_view word) {
  if (word.size() > 15) return std::nullopt;
  const std::string text(word);
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

std::uint8_t FirstOctet(std::uint32_t networkOrder) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &networkOrder, sizeof bytes);
  return bytes[0];
}

// One interface as getifaddrs lists it: its link entry and its IPv4 addresses in the kernel's order.
struct Link {
  unsigned index = 0;
  std::string name;
  unsigned flags = 0;
  MacAddress mac{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> addresses;  // address, mask
};

// An address entry carries its label ("eth0:1" for an aliased address), which begins with the
// interface name followed by ":".
Link* FindLinkOfLabel(std::vector<Link>& links, std::string_view label) {
  for (int pass = 0; pass < 2; ++pass) {
    for (Link& link : links) {
      if (link.name == label) return &link;
    }
    const std::size_t colon = label.find(':');
    if (colon == std::string_view::npos) break;
    label = label.substr(0, colon);
  }
  return nullptr;
}

std::optional<std::vector<Link>> ReadLinks() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<Link> links;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    sockaddr_ll hardware{};
    std::memcpy(&hardware, entry->ifa_addr, sizeof hardware);
    Link link;
    link.index = static_cast<unsigned>(hardware.sll_ifindex);
    link.name = entry->ifa_name;
    link.flags = entry->ifa_flags;
    if (hardware.sll_halen == link.mac.size()) std::memcpy(link.mac.data(), hardware.sll_addr, link.mac.size());
    links.push_back(std::move(link));
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    Link* link = FindLinkOfLabel(links, entry->ifa_name);
    if (link == nullptr) continue;
    sockaddr_in address{}, mask{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    if (entry->ifa_netmask != nullptr) std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
    link->addresses.emplace_back(address.sin_addr.s_addr, mask.sin_addr.s_addr);
  }
  ::freeifaddrs(list);
  std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.index < b.index; });
  return links;
}

unsigned ReadAdapterType(const std::string& sysClassNet, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return ADAPTER_TYPE_OTHER;
  const auto text = ReadFileHead(sysClassNet + "/" + name + "/type");
  if (!text) return ADAPTER_TYPE_OTHER;
  const auto words = Words(*text);
  long value = 0;
  if (words.empty()) return ADAPTER_TYPE_OTHER;
  const auto [end, ec] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), value);
  if (ec != std::errc() || end != words[0].data() + words[0].size()) return ADAPTER_TYPE_OTHER;
  return AdapterTypeOfHardwareType(value);
}

// A row of the table for address with a resolved MAC (dynamic or static), if any.
std::optional<MacAddress> ResolvedMac(INeighbourTable& table, std::uint32_t address) {
  const auto rows = table.Read();
  if (!rows) return std::nullopt;
  for (const NeighbourRow& row : *rows) {
    if (row.address == address && row.hasMac &&
        (row.type == NEIGHBOUR_TYPE_DYNAMIC || row.type == NEIGHBOUR_TYPE_STATIC)) {
      return row.mac;
    }
  }
  return std::nullopt;
}

// One empty datagram to the discard port: the kernel resolves the next hop's MAC to send it.
void NudgeResolution(std::uint32_t address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(DISCARD_PORT);
  target.sin_addr.s_addr = address;
  (void)::sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  ::close(fd);
}

}  // namespace

unsigned AdapterTypeOfHardwareType(long arphrdType) {
  switch (arphrdType) {
    case ARPHRD_ETHER:
      return ADAPTER_TYPE_ETHERNET;
    case ARPHRD_PPP:
      return ADAPTER_TYPE_PPP;
    case ARPHRD_LOOPBACK:
      return ADAPTER_TYPE_LOOPBACK;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6:
      return ADAPTER_TYPE_SLIP;
    default:
      return ADAPTER_TYPE_OTHER;
  }
}

std::map<std::string, std::uint32_t> ParseDefaultGateways(std::string_view procNetRoute) {
  std::map<std::string, std::uint32_t> gateways;
  bool header = true;
  ForEachLine(procNetRoute, [&](std::string_view line) {
    if (std::exchange(header, false)) return;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    const auto words = Words(line);
    if (words.size() < 8) return;
    const auto destination = ParseHex32(words[1]);
    const auto gateway = ParseHex32(words[2]);
    const auto flags = ParseHex32(words[3]);
    const auto mask = ParseHex32(words[7]);
    if (!destination || !gateway || !flags || !mask) return;
    if (*destination != 0 || *mask != 0 || !(*flags & RTF_UP)) return;
    gateways.try_emplace(std::string(words[0]), (*flags & RTF_GATEWAY) ? *gateway : 0u);
  });
  return gateways;
}

std::uint32_t ParseResolvConfNameserver(std::string_view text) {
  std::uint32_t found = 0;
  ForEachLine(text, [&](std::string_view line) {
    if (found != 0) return;
    const auto words = Words(line);
    if (words.size() < 2 || words[0] != "nameserver") return;
    const auto address = ParseDotted(words[1]);
    if (!address) return;
    const std::uint8_t first = FirstOctet(*address);
    if (first == 0 || first == 127) return;
    found = *address;
  });
  return found;
}

bool AdapterInfo::Holds(std::uint32_t networkOrder) const {
  if (networkOrder == 0) return false;
  if (address == networkOrder) return true;
  return std::any_of(addresses.begin(), addresses.end(),
                     [networkOrder](const AdapterAddress& a) { return a.address == networkOrder; });
}

const AdapterInfo* FindAdapterHolding(const std::vector<AdapterInfo>& adapters, std::uint32_t networkOrder) {
  for (const AdapterInfo& a : adapters) {
    if (a.Holds(networkOrder)) return &a;
  }
  return nullptr;
}

CNetInfo::CNetInfo(NetInfoSources sources) : sources_(std::move(sources)) {}

std::optional<std::vector<AdapterInfo>> CNetInfo::ReadAdapters() const {
  auto links = ReadLinks();
  if (!links) return std::nullopt;
  const auto routes = ReadFileHead(sources_.procNetRoute);
  const auto gateways = ParseDefaultGateways(routes ? *routes : std::string());
  std::vector<AdapterInfo> adapters;
  adapters.reserve(links->size());
  for (const Link& link : *links) {
    AdapterInfo adapter;
    adapter.name = link.name;
    adapter.index = link.index;
    adapter.type = ReadAdapterType(sources_.sysClassNet, link.name);
    adapter.mac = link.mac;
    for (const auto& [address, mask] : link.addresses) adapter.addresses.push_back(AdapterAddress{address, mask});
    if (!adapter.addresses.empty()) {
      adapter.address = adapter.addresses.front().address;
      adapter.mask = adapter.addresses.front().mask;
    }
    if (const auto it = gateways.find(link.name); it != gateways.end()) adapter.gateway = it->second;
    adapter.up = (link.flags & IFF_UP) != 0;
    adapter.running = (link.flags & IFF_RUNNING) != 0;
    adapter.loopback = (link.flags & IFF_LOOPBACK) != 0;
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

bool CNetInfo::QueryMacBySendArp(std::uint32_t address, MacAddress& mac, INeighbourTable& table) const {
  if (address == 0) return false;
  if (const auto links = ReadLinks()) {
    for (const Link& link : *links) {
      for (const auto& entry : link.addresses) {
        if (entry.first != address) continue;
        if (link.mac == MacAddress{}) return false;
        mac = link.mac;
        return true;
      }
    }
  }
  if (const auto found = ResolvedMac(table, address)) {
    mac = *found;
    return true;
  }
  NudgeResolution(address);
  const auto deadline = std::chrono::steady_clock::now() + sources_.resolveWait;
  for (;;) {
    if (const auto found = ResolvedMac(table, address)) {
      mac = *found;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(RESOLVE_POLL_STEP);
  }
}

std::uint32_t CNetInfo::GetHostDnsServer() const {
  for (const std::string* path : {&sources_.resolvConf, &sources_.systemdResolvConf}) {
    if (const auto text = ReadFileHead(*path)) {
      if (const std::uint32_t server = ParseResolvConfNameserver(*text)) return server;
    }
  }
  return 0;
}

AdapterSource SystemAdapterSource() {
  AdapterSource s;
  s.list = [] { return CNetInfo().ReadAdapters().value_or(std::vector<AdapterInfo>{}); };
  return s;
}

std::string DeviceDescription(const std::string& sysClassNet, const std::string& interfaceName) {
  std::error_code ec;
  const std::filesystem::path driver =
      std::filesystem::read_symlink(std::filesystem::path(sysClassNet) / interfaceName / "device" / "driver", ec);
  if (ec || driver.filename().empty()) return interfaceName;
  return driver.filename().string();
}

}  // namespace qor
