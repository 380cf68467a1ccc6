#include "login-client/dhcp_lease.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "console/common/net_text.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Lease files are small; dhclient appends every renewal, so of a large one only the newest part,
// its tail, is read.
constexpr std::uintmax_t MAX_LEASE_BYTES = 1u << 20;
constexpr std::size_t UUID_LENGTH = 36;

std::string ReadTail(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::uintmax_t take = std::min(size, MAX_LEASE_BYTES);
  in.seekg(static_cast<std::streamoff>(size - take));
  std::string data(static_cast<std::size_t>(take), '\0');
  in.read(data.data(), static_cast<std::streamsize>(take));
  data.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return data;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    visit(Trim(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool IsUuid(std::string_view text) {
  if (text.size() != UUID_LENGTH) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// NetworkManager names a lease "<client>-<connection uuid>-<ifname>.lease". Checking the uuid keeps
// eth0 from taking the lease of an interface called "my-eth0".
bool IsNetworkManagerLeaseOf(std::string_view fileName, std::string_view ifname) {
  const std::string suffix = "-" + std::string(ifname) + ".lease";
  if (fileName.size() < suffix.size() + UUID_LENGTH || !fileName.ends_with(suffix)) return false;
  const std::string_view rest = fileName.substr(0, fileName.size() - suffix.size());
  return IsUuid(rest.substr(rest.size() - UUID_LENGTH)) &&
         (rest.size() == UUID_LENGTH || rest[rest.size() - UUID_LENGTH - 1] == '-');
}

bool IsSafeInterfaceName(const std::string& ifname) {
  return !ifname.empty() && ifname != "." && ifname != ".." && ifname.find('/') == std::string::npos;
}

// The regular files of folder that match, oldest modification first (name breaks a tie).
template <typename Match>
std::vector<fs::path> FilesByAge(const std::string& folder, Match match) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!match(name) || !it->is_regular_file(ec)) continue;
    const auto time = it->last_write_time(ec);
    if (ec) continue;
    found.emplace_back(time, it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

}  // namespace

std::uint32_t ParseNetworkdLeaseServer(std::string_view text) {
  constexpr std::string_view KEY = "SERVER_ADDRESS=";
  std::uint32_t server = 0;
  ForEachLine(text, [&](std::string_view line) {
    if (server != 0 || !line.starts_with(KEY)) return;
    server = ParseAddress(Trim(line.substr(KEY.size()))).value_or(0);
  });
  return server;
}

std::uint32_t ParseDhclientLeaseServer(std::string_view text, std::string_view ifname) {
  constexpr std::string_view INTERFACE = "interface ";
  constexpr std::string_view SERVER = "option dhcp-server-identifier ";
  bool inLease = false, sameInterface = false;
  std::uint32_t leaseServer = 0, result = 0;
  ForEachLine(text, [&](std::string_view line) {
    if (!inLease) {
      // "lease {" opens an IPv4 lease; "lease6 {" is dhclient -6 and never matches.
      if (line.starts_with("lease") && Trim(line.substr(5)) == "{") {
        inLease = true;
        sameInterface = false;
        leaseServer = 0;
      }
      return;
    }
    if (line.starts_with("}")) {
      if (sameInterface && leaseServer != 0) result = leaseServer;
      inLease = false;
    } else if (line.starts_with(INTERFACE)) {
      // interface "eth0";
      const std::string_view value = line.substr(INTERFACE.size());
      const std::size_t open = value.find('"');
      const std::size_t close = open == std::string_view::npos ? open : value.find('"', open + 1);
      sameInterface = close != std::string_view::npos && value.substr(open + 1, close - open - 1) == ifname;
    } else if (line.starts_with(SERVER)) {
      // option dhcp-server-identifier 192.168.1.1;
      std::string_view value = Trim(line.substr(SERVER.size()));
      if (value.ends_with(';')) value.remove_suffix(1);
      leaseServer = ParseAddress(Trim(value)).value_or(0);
    }
  });
  return result;
}

CDhcpLeaseFinder::CDhcpLeaseFinder(DhcpLeaseFolders folders) : folders_(std::move(folders)) {}

std::uint32_t CDhcpLeaseFinder::FindDhcpServer(unsigned ifindex, const std::string& ifname) const {
  if (ifindex != 0) {
    const auto networkd = fs::path(folders_.networkd) / std::to_string(ifindex);
    if (const std::uint32_t server = ParseNetworkdLeaseServer(ReadTail(networkd))) return server;
  }
  if (!IsSafeInterfaceName(ifname)) return 0;
  if (const std::uint32_t server = FromNetworkManager(ifname)) return server;
  return FromDhclient(ifname);
}

std::uint32_t CDhcpLeaseFinder::FromNetworkManager(const std::string& ifname) const {
  const auto leases = FilesByAge(folders_.networkManager,
                                 [&](const std::string& name) { return IsNetworkManagerLeaseOf(name, ifname); });
  for (auto it = leases.rbegin(); it != leases.rend(); ++it) {
    if (const std::uint32_t server = ParseNetworkdLeaseServer(ReadTail(*it))) return server;
  }
  return 0;
}

std::uint32_t CDhcpLeaseFinder::FromDhclient(const std::string& ifname) const {
  const auto files = FilesByAge(folders_.dhclient, [](const std::string& name) {
    return name.starts_with("dhclient") && name.ends_with(".leases");
  });
  std::uint32_t server = 0;
  for (const auto& file : files) {
    if (const std::uint32_t found = ParseDhclientLeaseServer(ReadTail(file), ifname)) server = found;
  }
  return server;
}

}  // namespace qor
