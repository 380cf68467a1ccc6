// The configuration and list groups: each set replaces its list (a count of 0 empties it); the
// lists with a read answer what was set. Counts beyond a block's room are refused.

#include <cstring>

#include "simulator/filter_sim_core.h"
#include "simulator/sim_bytes.h"

namespace qor::sim {
namespace {

std::vector<std::uint32_t> U32List(const Bytes& b, std::size_t at, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(GetU32(b, at + 4 * i));
  return out;
}

std::vector<Mac> MacList(const Bytes& b, std::uint32_t count) {
  std::vector<Mac> out(count);
  for (std::uint32_t i = 0; i < count; ++i) std::memcpy(out[i].data(), b.data() + 3 + 6 * i, 6);
  return out;
}

void WriteU32List(Bytes& b, std::size_t at, std::size_t countAt, const std::vector<std::uint32_t>& list) {
  std::fill(b.begin() + static_cast<long>(at), b.end() - 4, 0);
  for (std::size_t i = 0; i < list.size(); ++i) PutU32(b, at + 4 * i, list[i]);
  PutU32(b, countAt, static_cast<std::uint32_t>(list.size()));
}

// The configuration record sits at 4 to 167 of the group-1 block; its DNS server at 96.
constexpr std::size_t CONFIG_AT = 4;
constexpr std::size_t CONFIG_SIZE = sizeof(DriverConfigRecord);
constexpr std::size_t DNS_AT = CONFIG_AT + offsetof(DriverConfigRecord, dnsServer);

// A record whose fields are all 0 except its DNS server is a DNS update, not a configuration.
bool IsDnsUpdate(const Bytes& b) {
  for (std::size_t i = CONFIG_AT; i < CONFIG_AT + CONFIG_SIZE; ++i) {
    if ((i < DNS_AT || i >= DNS_AT + 4) && b[i] != 0) return false;
  }
  return GetU32(b, DNS_AT) != 0;
}

}  // namespace

bool FilterSimCore::ListGroup(int group, int direction, Bytes& b) {
  const bool set = direction == DRIVER_SET;
  switch (group) {
    case 1:
      if (set) {
        // The DNS update after an ADSL WAN set-up changes only the DNS server of the stored record.
        if (IsDnsUpdate(b) && s_.config) {
          std::memcpy(s_.config->data() + (DNS_AT - CONFIG_AT), b.data() + DNS_AT, 4);
        } else {
          s_.config = Bytes(b.begin() + CONFIG_AT, b.begin() + CONFIG_AT + CONFIG_SIZE);
        }
      } else {
        const Bytes zero(CONFIG_SIZE);
        const Bytes& record = s_.config ? *s_.config : zero;
        std::memcpy(b.data() + CONFIG_AT, record.data(), CONFIG_SIZE);
      }
      return true;
    case 29:
      if (set) {
        s_.wan = Bytes(b.begin() + 3, b.end() - 4);
      } else if (s_.wan) {
        std::memcpy(b.data() + 3, s_.wan->data(), s_.wan->size());
      } else {
        std::fill(b.begin() + 3, b.end() - 4, 0);
      }
      return true;
    case 6: {
      const std::uint32_t n = GetU32(b, 1804);
      if (n > 300) return false;
      s_.freeMacs = MacList(b, n);
      s_.freeSet = std::set<Mac>(s_.freeMacs.begin(), s_.freeMacs.end());
      return true;
    }
    case 22: {
      const std::uint32_t n = GetU32(b, 124);
      if (n > 20) return false;
      s_.forbiddenMacs = MacList(b, n);
      s_.forbiddenSet = std::set<Mac>(s_.forbiddenMacs.begin(), s_.forbiddenMacs.end());
      return true;
    }
    case 23:
      if (!set) {
        WriteU32List(b, 4, 16388, s_.fixedHosts);
        return true;
      }
      if (GetU32(b, 16388) > 4096) return false;
      s_.fixedHosts = U32List(b, 4, GetU32(b, 16388));
      s_.fixedSet = std::set<std::uint32_t>(s_.fixedHosts.begin(), s_.fixedHosts.end());
      return true;
    case 18:
      if (!set) {
        WriteU32List(b, 4, 84, s_.defaultSites);
        return true;
      }
      if (GetU32(b, 84) > 20) return false;
      s_.defaultSites = U32List(b, 4, GetU32(b, 84));
      return true;
    case 40: {
      const std::uint32_t n = GetU32(b, 44);
      if (n > 20) return false;
      s_.defaultPorts.clear();
      for (std::uint32_t i = 0; i < n; ++i) s_.defaultPorts.push_back(GetU16(b, 4 + 2 * i));
      return true;
    }
    case 14:
      if (GetU32(b, 44) > 10 || GetU32(b, 88) > 10 || GetU32(b, 152) > 10) return false;
      s_.firewallLan = b;
      return true;
    case 30:
      if (GetU32(b, 52) > 10 || GetU32(b, 96) > 10 || GetU32(b, 160) > 10) return false;
      s_.firewallWan = b;
      return true;
    case 31:
      if (GetU32(b, 284) > 20) return false;
      s_.portMappings = b;
      return true;
    case 32: {
      // A terminated text within its field (at most 4,095 characters).
      const auto* text = reinterpret_cast<const char*>(b.data() + 3);
      const std::size_t n = ::strnlen(text, 4096);
      if (n >= 4096) return false;
      s_.urlExtensions.assign(text, n);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qor::sim
