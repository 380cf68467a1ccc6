#include "console/engine/access_record.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "console/common/session_record.h"

namespace qor {

std::string EscapeClientText(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string_view HostNameField(std::span<const std::uint8_t, 32> entry) {
  std::size_t n = 0;
  while (n < entry.size() && entry[n] != 0) ++n;
  return {reinterpret_cast<const char*>(entry.data()), n};
}

std::string DestinationItem(std::string_view escapedName, std::uint32_t address, std::uint32_t protocol,
                            std::uint32_t port) {
  const std::string site = escapedName.empty() ? AddressText(address) : std::string(escapedName);
  // The driver reports the IP protocol number: 6 TCP, 17 UDP, 1 ICMP, anything else as its number.
  switch (protocol) {
    case IP_PROTOCOL_TCP:
      return "[" + site + "-tcp-" + std::to_string(port) + "]";
    case IP_PROTOCOL_UDP:
      return "[" + site + "-udp-" + std::to_string(port) + "]";
    case IP_PROTOCOL_ICMP:
      return "[" + site + "-icmp]";
    default:
      return "[" + site + "-其它协议号" + std::to_string(static_cast<int>(protocol)) + "]";
  }
}

UserLogProtocol UserLogProtocolOf(std::uint32_t protocol, std::uint32_t port) {
  switch (protocol) {
    case IP_PROTOCOL_TCP:
      return {"tcp", std::to_string(port)};
    case IP_PROTOCOL_UDP:
      return {"udp", std::to_string(port)};
    case IP_PROTOCOL_ICMP:
      return {"icmp", ""};
    default:
      return {"协议" + std::to_string(static_cast<int>(protocol)), ""};
  }
}

std::uint32_t StoredPortToHost(std::uint32_t stored) { return ntohs(static_cast<std::uint16_t>(stored)); }

std::string AccessRecordText(bool tabFormat, std::string_view userId, std::string_view addressText,
                             std::string_view start, std::string_view end, std::string_view destinations) {
  std::string s;
  if (tabFormat) {
    s.append(userId).append("\t").append(addressText).append("\t").append(start).append("\t").append(end);
    s.append("\t").append(destinations).append("\r\n");
    return s;
  }
  s.append("用户名：").append(userId).append("，使用IP地址：").append(addressText);
  s.append("，开始时间：").append(start).append("，结束时间：").append(end).append("。\r\n");
  s.append("      访问过的网站IP：").append(destinations).append("。\r\n");
  return s;
}

std::string UrlLogLineText(bool tabFormat, std::string_view userId, std::string_view addressText,
                           std::string_view timeText, std::string_view escapedUrl) {
  std::string s;
  if (tabFormat) {
    s.append(userId).append("\t").append(addressText).append("\t").append(timeText).append("\t未知\t");
    s.append(escapedUrl).append("\r\n");
    return s;
  }
  s.append("用户名：").append(userId).append("，使用IP地址：").append(addressText);
  s.append("，开始时间：").append(timeText).append("，结束时间：未知。\r\n");
  s.append("      访问过的网站URL：").append(escapedUrl).append("。\r\n");
  return s;
}

std::uint32_t BilledSeconds(std::int64_t start, std::int64_t end, bool minusOneMinute, std::int64_t unpassed) {
  // A clock stepped back must not bill about 4·10^9 seconds.
  std::int64_t used = end > start ? end - start : 0;
  if (minusOneMinute && used > 120) used -= 60;
  // The wait comes off what the whole session is billed (the minute off goes by its whole length), so
  // that waiting never bills a guest more than not waiting would.
  used = std::max<std::int64_t>(used - std::max<std::int64_t>(unpassed, 0), 0);
  return used > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(used);
}

std::int64_t UnpassedSeconds(const CSessionRecord& record, std::uint64_t endMs) {
  const std::uint64_t since = record.unpassedSinceMs;
  const std::uint64_t waiting = since != 0 && endMs > since ? endMs - since : 0;
  return static_cast<std::int64_t>((record.unpassedMs + waiting) / 1000u);
}

std::uint32_t SessionBilledSeconds(const CSessionRecord& record, std::uint64_t endMs, bool minusOneMinute) {
  return BilledSeconds(0, record.BilledSpanSeconds(endMs), minusOneMinute, UnpassedSeconds(record, endMs));
}

std::uint32_t KilobytesUsed(const CSessionRecord& record) { return record.kilobytes + record.bytes / 1024u; }

std::string ArpSpoofingLine(std::string_view loginName, const MacAddress& storedMac, const MacAddress& newMac,
                            std::string_view suspectedAccount) {
  std::string s;
  s.append("发现疑似ARP病毒情况，客户机MAC地址中途改变。被攻击客户机帐号：").append(loginName).append("。");
  s.append("被攻击客户机MAC地址：").append(MacText(storedMac)).append("。");
  s.append("病毒电脑MAC地址：").append(MacText(newMac)).append("。");
  s.append("病毒电脑帐号：").append(suspectedAccount).append("。\r\n");
  return s;
}

}  // namespace qor
