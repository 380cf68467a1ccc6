#pragma once
// The IPv4 neighbour (ARP) table of the kernel, read and written over rtnetlink. It stands in for the
// IP Helper ARP table, whose row types the callers keep: 4 static, 3 dynamic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor {

// Six bytes of a hardware address; the same type as MacAddress of console/common.
using MacAddress = std::array<std::uint8_t, 6>;

// Row types in the numbering of the Windows ARP table (MIB_IPNET_TYPE_*).
inline constexpr std::uint32_t NEIGHBOUR_TYPE_OTHER = 1;
inline constexpr std::uint32_t NEIGHBOUR_TYPE_INVALID = 2;
inline constexpr std::uint32_t NEIGHBOUR_TYPE_DYNAMIC = 3;
inline constexpr std::uint32_t NEIGHBOUR_TYPE_STATIC = 4;

struct NeighbourRow {
  std::uint32_t address = 0;  // IPv4, network byte order
  MacAddress mac{};           // zeros when the row holds no 6-byte link-layer address
  bool hasMac = false;        // the row carries a 6-byte link-layer address
  int ifindex = 0;
  std::uint16_t state = 0;    // the kernel's NUD_* bits
  std::uint32_t type = NEIGHBOUR_TYPE_OTHER;

  bool operator==(const NeighbourRow&) const = default;
};

// The row type of a kernel neighbour state: NUD_PERMANENT is static; REACHABLE, STALE, DELAY and
// PROBE are dynamic; INCOMPLETE and FAILED invalid; the rest (NOARP, NONE) other.
std::uint32_t NeighbourTypeOfState(std::uint16_t nudState);

// The neighbour table as the login client and the console use it; tests put a fake in its place.
class INeighbourTable {
 public:
  virtual ~INeighbourTable() = default;
  // Every IPv4 row of every interface, in the kernel's order. nullopt when the table cannot be read
  // (callers then change nothing).
  virtual std::optional<std::vector<NeighbourRow>> Read() = 0;
  // Makes the existing row (ifindex, address) static with mac. A row that does not exist is not
  // created. False on failure (no such row, no CAP_NET_ADMIN, ...).
  virtual bool SetStatic(int ifindex, std::uint32_t address, const MacAddress& mac) = 0;
  // Deletes the row (ifindex, address). False on failure.
  virtual bool Delete(int ifindex, std::uint32_t address) = 0;
};

// The kernel's table of the caller's network namespace. Each call opens its own NETLINK_ROUTE
// socket, so the object holds no descriptor and may be used from any thread, one call at a time.
class CNeighbourTable final : public INeighbourTable {
 public:
  // initialReceiveBuffer: the first size of the dump's receive buffer, which grows to fit the
  // kernel's largest message batch; tests start it small to exercise the growth.
  explicit CNeighbourTable(std::size_t initialReceiveBuffer = 8192) : initialReceiveBuffer_(initialReceiveBuffer) {}

  std::optional<std::vector<NeighbourRow>> Read() override;
  bool SetStatic(int ifindex, std::uint32_t address, const MacAddress& mac) override;
  bool Delete(int ifindex, std::uint32_t address) override;

  // The reason of the last failure ("RTM_NEWNEIGH: No such file or directory"); for logs and tests.
  const std::string& Error() const { return error_; }

 private:
  bool Change(std::uint16_t messageType, std::uint16_t flags, int ifindex, std::uint32_t address,
              const MacAddress* mac);
  std::size_t initialReceiveBuffer_;
  std::string error_;
  std::uint32_t sequence_ = 0;
};

}  // namespace qor
