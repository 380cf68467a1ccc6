#include "tests/dhcp/dhcp_test_util.h"

#include <cstring>

#include "console/common/net_text.h"

namespace qor::test {

std::vector<std::uint8_t> MakeDhcpRequest(const DhcpRequest& r) {
  std::vector<std::uint8_t> p(std::max<std::size_t>(r.length, 300), 0);
  p[0] = 1;
  p[1] = 1;
  p[2] = 6;
  p[4] = static_cast<std::uint8_t>(r.xid >> 24);
  p[5] = static_cast<std::uint8_t>(r.xid >> 16);
  p[6] = static_cast<std::uint8_t>(r.xid >> 8);
  p[7] = static_cast<std::uint8_t>(r.xid);
  std::memcpy(&p[12], &r.ciaddr, 4);
  const auto mac = ParseMac(r.mac);
  if (mac) std::memcpy(&p[28], mac->data(), 6);
  const std::uint8_t cookie[4] = {99, 130, 83, 99};
  std::memcpy(&p[236], cookie, 4);
  std::size_t i = 240;
  p[i++] = 53;
  p[i++] = 1;
  p[i++] = r.type;
  if (r.requested != 0) {
    p[i++] = 50;
    p[i++] = 4;
    std::memcpy(&p[i], &r.requested, 4);
    i += 4;
  }
  if (!r.serverId.empty()) {
    p[i++] = 54;
    p[i++] = static_cast<std::uint8_t>(r.serverId.size());
    for (const std::uint8_t b : r.serverId) p[i++] = b;
  }
  p[i] = 255;
  p.resize(r.length);
  return p;
}

std::uint32_t Addr(const char* dotted) { return ParseAddress(dotted).value_or(0); }

std::string Dotted(std::uint32_t address) { return AddressText(address); }

}  // namespace qor::test
