#include "console/pppoe/pppoe_settings.h"

#include <optional>
#include <utility>

#include "console/common/net_text.h"

namespace qor {
namespace {

constexpr const char* START_FIELD = "客户机IP地址分配范围的起始IP";
constexpr const char* END_FIELD = "客户机IP地址分配范围的终止IP";

// The range's start or end as the service will use it: an empty text takes its default, which needs
// the LAN address; nothing when it has none.
std::optional<std::uint32_t> RangeAddress(const std::string& text, std::uint32_t lanAddress, std::uint32_t octet) {
  if (!text.empty()) return ParseAddress(text);
  if (lanAddress == 0) return std::nullopt;
  return WithLastOctet(lanAddress, octet);
}

// The /16 of a network-order address, in host byte order.
std::uint32_t Segment16(std::uint32_t address) { return NetToHost32(address) & 0xFFFF0000u; }

std::string SegmentText(std::uint32_t address) {
  const std::uint32_t h = NetToHost32(address);
  return std::to_string(h >> 24) + "." + std::to_string((h >> 16) & 0xFF) + ".*.*";
}

}  // namespace

std::uint32_t WithLastOctet(std::uint32_t address, std::uint32_t octet) {
  return HostToNet32((NetToHost32(address) & 0xFFFFFF00u) | octet);
}

bool PppoePoolHost(std::uint32_t address) {
  const std::uint32_t thirdOctet = (address >> 8) & 0xFF;
  const std::uint32_t lastOctet = address & 0xFF;
  return thirdOctet != 255 && lastOctet != 0 && lastOctet != 255;
}

std::string PppoeSettingsRefusal(const PppoeSettingsValues& v) {
  const std::pair<const std::string*, const char*> fields[] = {
      {&v.rangeStart, "客户机IP地址分配范围的起始IP必须设置有效IP地址!"},
      {&v.rangeEnd, "客户机IP地址分配范围的终止IP必须设置有效IP地址!"},
      {&v.dns1, "上网DNS服务器IP1必须设置有效IP地址!"},
      {&v.dns2, "上网DNS服务器IP2必须设置有效IP地址!"},
  };
  for (const auto& [text, message] : fields) {
    if (!text->empty() && !ParseAddress(*text)) return message;
  }
  const auto start = RangeAddress(v.rangeStart, v.lanAddress, PPPOE_DEFAULT_START_OCTET);
  const auto end = RangeAddress(v.rangeEnd, v.lanAddress, PPPOE_DEFAULT_END_OCTET);
  if (!start || !end) return {};
  if (v.lanAddress != 0) {
    for (const auto& [address, field] : {std::pair{*start, START_FIELD}, std::pair{*end, END_FIELD}}) {
      if (Segment16(address) != Segment16(v.lanAddress)) {
        return std::string(field) + "必须在服务器内网网段" + SegmentText(v.lanAddress) + "之内!";
      }
    }
  }
  const std::uint32_t first = NetToHost32(*start), last = NetToHost32(*end);
  if (first > last) return std::string(START_FIELD) + "不能大于终止IP!";
  auto inside = [&](std::uint32_t address) {
    return address != 0 && NetToHost32(address) >= first && NetToHost32(address) <= last;
  };
  if (inside(v.lanAddress)) {
    return "客户机IP地址分配范围不能包含服务器内网IP地址" + AddressText(v.lanAddress) + "!";
  }
  const std::pair<const std::string*, const char*> servers[] = {{&v.dns1, "上网DNS服务器IP1"},
                                                                {&v.dns2, "上网DNS服务器IP2"}};
  for (const auto& [text, field] : servers) {
    if (!text->empty() && inside(*ParseAddress(*text))) {
      return std::string("客户机IP地址分配范围不能包含") + field + "的地址" + *text + "!";
    }
  }
  // Unless the range is all network, broadcast or x.x.255.x addresses, a host comes within 258 steps.
  for (std::uint64_t host = first; host <= last; ++host) {
    if (PppoePoolHost(static_cast<std::uint32_t>(host))) return {};
  }
  return "客户机IP地址分配范围内没有可以分配给客户机的IP地址!";
}

}  // namespace qor
