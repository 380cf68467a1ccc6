// The simulator's answers to each request group: group 0's control codes, the tables, the lists,
// the per-client blocks and the plain stored blocks.

#include <algorithm>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "simulator/filter_sim_core.h"
#include "simulator/sim_bytes.h"

namespace qor::sim {
namespace {

// Zeroes a get's payload from `from` up to the status word, so nothing the caller sent is echoed.
void ClearPayload(Bytes& b, std::size_t from) { std::fill(b.begin() + static_cast<long>(from), b.end() - 4, 0); }

// Whether fd is an eventfd: the only descriptor the driver accepts as its event.
bool IsEventFd(int fd) {
  char link[64];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  return n > 0 && std::string(link, static_cast<std::size_t>(n)) == "anon_inode:[eventfd]";
}

Mac MacAt(const Bytes& b, std::size_t at) {
  Mac m;
  std::memcpy(m.data(), b.data() + at, 6);
  return m;
}

}  // namespace

bool FilterSimCore::CarryOut(int group, int direction, Bytes& b, std::vector<int>& descriptors) {
  switch (group) {
    case 0: return Group0(b, descriptors);
    case 2: return HostTable(b);
    case 10: return ActivityTable(b);
    case 12: return SlotTable(b);
    case 15: return EventFetch(b);
    case 16: return Translations(direction, b);
    case 17: return TranslationList(b);
    case 19: return Rules(direction, b);
    case 20: return GatewayEntries(direction, b);
    case 21: return Limits(direction, b);
    case 24: return Destinations(b);
    case 33: return UrlLogFetch(b);
    case 34: return UpnpMappings(direction, b);
    case 1: case 6: case 14: case 18: case 22: case 23: case 29: case 30: case 31: case 32: case 40:
      return ListGroup(group, direction, b);
    default: return StoredBlock(group, direction, b);
  }
}

bool FilterSimCore::Group0(Bytes& b, std::vector<int>& descriptors) {
  const std::uint32_t address = GetU32(b, 8);
  switch (GetU32(b, 4)) {
    case DRIVER_ADMIT_CLIENT:
      return AdmitClient(b);
    case DRIVER_REMOVE_CLIENT:
      if (!Passed(address)) return false;
      ForgetClient(address);
      return true;
    case DRIVER_READ_COUNTER:
    case DRIVER_FOLD_COUNTER: {
      if (!Passed(address)) return false;
      Client& c = s_.clients[address];
      PutU32(b, 12, c.bytesDown + c.bytesUp);
      if (GetU32(b, 4) == DRIVER_FOLD_COUNTER) c.bytesDown = c.bytesUp = 0;
      return true;
    }
    case DRIVER_CLEAR_CLIENTS:
      s_.clients.clear();
      std::fill(s_.sessionSlots.begin(), s_.sessionSlots.end(), Slot{});
      return true;
    case DRIVER_START_FILTERING:
      return StartFiltering(b, descriptors);
    case DRIVER_STOP_FILTERING:
      if (s_.eventFd >= 0) ::close(s_.eventFd);
      s_.eventFd = -1;
      s_.running = false;
      return true;
    case DRIVER_QUERY_RUNNING:
      PutU32(b, 8, s_.running ? 1 : 0);
      return true;
    case DRIVER_READ_TOTAL:
      PutU32(b, 12, s_.total);
      return true;
    case DRIVER_RESET_TOTAL:
      PutU32(b, 12, s_.total);
      s_.total = 0;
      return true;
    case DRIVER_MODE_REQUEST:
      return true;  // counted with the calls
    default:
      return false;
  }
}

bool FilterSimCore::AdmitClient(Bytes& b) {
  const std::uint32_t address = GetU32(b, 8);
  if (address == 0 || !RoomFor(address)) return false;
  const auto known = s_.clients.find(address);
  int slot = known != s_.clients.end() && known->second.admitted ? known->second.slot : -1;
  if (slot < 0) {
    // The lowest free slot, as the console's session table takes it.
    const auto free = std::find_if(s_.sessionSlots.begin(), s_.sessionSlots.end(),
                                   [](const Slot& s) { return s.owner == 0; });
    if (free == s_.sessionSlots.end()) return false;
    *free = Slot{};
    free->owner = address;
    slot = static_cast<int>(free - s_.sessionSlots.begin());
  }
  Client& c = s_.clients[address];
  c.admitted = true;
  c.slot = slot;
  c.down = GetU32(b, 12);  // admitted again: new bandwidth, the counters stay
  c.extra = GetU32(b, 20);
  c.up = GetU32(b, 24);
  return true;
}

bool FilterSimCore::StartFiltering(Bytes& b, std::vector<int>& descriptors) {
  const bool hasEvent = GetU32(b, 16) != 0;
  if (descriptors.size() != (hasEvent ? 1u : 0u)) return false;
  if (hasEvent && !IsEventFd(descriptors[0])) return false;
  if (s_.eventFd >= 0) ::close(s_.eventFd);
  s_.eventFd = -1;
  if (hasEvent) {
    s_.eventFd = descriptors[0];
    descriptors[0] = -1;  // kept as the event
  }
  s_.running = true;
  if (!s_.events.empty()) SignalEvent();
  return true;
}

bool FilterSimCore::HostTable(Bytes& b) {
  ClearPayload(b, 4);
  const auto hosts = ListedHosts();
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    PutU32(b, 4 + 4 * i, hosts[i].address);
    if (const Client* c = hosts[i].client) {
      PutU32(b, 8196 + 4 * i, c->bytesDown);
      PutU32(b, 16388 + 4 * i, c->bytesUp);
      PutU32(b, 24580 + 4 * i, c->totalBytes);
    }
    if (hosts[i].mac != nullptr) {
      std::memcpy(b.data() + 32772 + 7 * i, hosts[i].mac->data(), 6);
      b[32772 + 7 * i + 6] = 1;  // the MAC is known
    }
  }
  PutU32(b, 47108, static_cast<std::uint32_t>(hosts.size()));
  return true;
}

bool FilterSimCore::ActivityTable(Bytes& b) {
  ClearPayload(b, 4);
  const auto hosts = ListedHosts();
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    PutU32(b, 4 + 4 * i, hosts[i].address);
    if (hosts[i].client != nullptr) b[8196 + i] = hosts[i].client->active ? 1 : 0;
  }
  PutU32(b, 10244, static_cast<std::uint32_t>(hosts.size()));
  for (auto& [address, c] : s_.clients) c.active = false;  // each read starts a new period
  return true;
}

bool FilterSimCore::SlotTable(Bytes& b) const {
  ClearPayload(b, 4);
  for (std::size_t i = 0; i < s_.sessionSlots.size(); ++i) {
    const Slot& slot = s_.sessionSlots[i];
    PutU32(b, 4 + 4 * i, slot.owner);
    for (std::size_t k = 0; k < 4; ++k) {
      const SlotEntry& e = slot.recent[k];
      PutU32(b, 8196 + 16 * i + 4 * k, e.destination);
      b[40964 + 4 * i + k] = e.protocol;
      b[49156 + 8 * i + 2 * k] = static_cast<std::uint8_t>(e.port >> 8);  // network byte order
      b[49156 + 8 * i + 2 * k + 1] = static_cast<std::uint8_t>(e.port);
    }
  }
  return true;
}

bool FilterSimCore::EventFetch(Bytes& b) {
  ClearPayload(b, 3);
  // Whole records only: 204 of 5 bytes fit the 1,024 bytes the caller can take.
  const std::size_t n = std::min<std::size_t>(s_.events.size(), DRIVER_EVENT_BYTES_MAX / 5);
  for (std::size_t i = 0; i < n; ++i) {
    b[3 + 5 * i] = s_.events.front().first;
    PutU32(b, 4 + 5 * i, s_.events.front().second);
    s_.events.pop_front();
  }
  PutU32(b, 1028, static_cast<std::uint32_t>(5 * n));
  // The event thread clears its eventfd before each fetch: records left over must wake it again,
  // and an emptied queue must leave it quiet.
  if (s_.events.empty()) {
    DrainEvent();
  } else {
    SignalEvent();
  }
  return true;
}

bool FilterSimCore::Translations(int direction, Bytes& b) {
  const std::uint32_t address = GetU32(b, 4);
  if (direction == DRIVER_SET) {
    if (address == 0) return false;
    auto it = s_.translations.find(address);
    if (it == s_.translations.end()) {
      // The translated address is a.b.254.n in the host's own network, n the lowest free.
      std::uint32_t chosen = 0;
      for (std::uint32_t n = 1; n <= 253 && chosen == 0; ++n) {
        const std::uint32_t candidate = (address & 0xFFFFu) | (254u << 16) | (n << 24);
        const bool used = std::any_of(s_.translations.begin(), s_.translations.end(),
                                      [&](const auto& t) { return t.second.translated == candidate; });
        if (!used) chosen = candidate;
      }
      // The translation list has room for 254 hosts.
      if (chosen == 0 || s_.translations.size() >= 254) return false;
      it = s_.translations.emplace(address, Translation{}).first;
      it->second.translated = chosen;
    }
    it->second.gateway = GetU32(b, 8);
    it->second.mac = MacAt(b, 16);
    PutU32(b, 12, it->second.translated);
    return true;
  }
  if (direction == DRIVER_DELETE) return s_.translations.erase(address) != 0;
  const std::uint32_t translated = GetU32(b, 12);
  for (const auto& [host, t] : s_.translations) {
    if (t.translated == translated) {
      PutU32(b, 4, host);
      return true;
    }
  }
  return false;
}

bool FilterSimCore::TranslationList(Bytes& b) {
  ClearPayload(b, 4);
  std::size_t i = 0;
  for (auto& [host, t] : s_.translations) {
    if (i == 254) break;
    PutU32(b, 4 + 4 * i, host);
    PutU32(b, 1020 + 4 * i, t.translated);
    b[2036 + i] = t.active ? 1 : 0;
    t.active = false;
    ++i;
  }
  PutU32(b, 2292, static_cast<std::uint32_t>(i));
  return true;
}

bool FilterSimCore::GatewayEntries(int direction, Bytes& b) {
  const std::uint32_t value = GetU32(b, 4);
  auto it = std::find(s_.gateways.begin(), s_.gateways.end(), value);
  if (direction == DRIVER_SET) {
    if (it != s_.gateways.end()) return true;
    if (s_.gateways.size() >= 10 || value == 0) return false;
    s_.gateways.push_back(value);
    return true;
  }
  if (direction == DRIVER_DELETE) {
    if (it == s_.gateways.end()) return false;
    s_.gateways.erase(it);
    return true;
  }
  ClearPayload(b, 4);
  // Gateway i at 4 + 4i, its answered flag byte at 44 + i.
  for (std::size_t i = 0; i < s_.gateways.size(); ++i) {
    PutU32(b, 4 + 4 * i, s_.gateways[i]);
    b[44 + i] = s_.answeringGateways.count(s_.gateways[i]) != 0 ? 1 : 0;
  }
  return true;
}

bool FilterSimCore::Limits(int direction, Bytes& b) {
  const std::uint32_t address = GetU32(b, 4);
  if (direction == DRIVER_SET) {
    if (address == 0 || !RoomFor(address)) return false;
    // The console sends the bandwidth pair and the connection limit in separate calls with the other
    // values 0: in a set, 0 leaves a value as it was.
    Client& c = s_.clients[address];
    c.hasLimits = true;
    if (GetU32(b, 8) != 0) c.limitDown = GetU32(b, 8);
    if (GetU32(b, 12) != 0) c.limitUp = GetU32(b, 12);
    if (GetU32(b, 16) != 0) c.limitConnections = GetU32(b, 16);
    return true;
  }
  ClearPayload(b, 8);
  const auto it = s_.clients.find(address);
  if (it != s_.clients.end() && it->second.hasLimits) {
    PutU32(b, 8, it->second.limitDown);
    PutU32(b, 12, it->second.limitUp);
    PutU32(b, 16, it->second.limitConnections);
  }
  return true;
}

bool FilterSimCore::Rules(int direction, Bytes& b) {
  const std::uint32_t address = GetU32(b, 4);
  if (direction == DRIVER_SET) {
    if (address == 0 || !RoomFor(address)) return false;
    s_.clients[address].rules = b;
    return true;
  }
  const auto it = s_.clients.find(address);
  if (it == s_.clients.end() || !it->second.rules) return false;
  std::copy(it->second.rules->begin() + 4, it->second.rules->end() - 4, b.begin() + 4);
  return true;
}

bool FilterSimCore::Destinations(Bytes& b) const {
  ClearPayload(b, 8);
  const auto it = s_.clients.find(GetU32(b, 4));
  if (it == s_.clients.end()) return true;  // no destinations: count 0
  const auto& list = it->second.destinations;
  for (std::size_t i = 0; i < list.size(); ++i) {
    PutU32(b, 12 + 4 * i, list[i].address);
    std::memcpy(b.data() + 4108 + 32 * i, list[i].name.data(), 32);
  }
  PutU32(b, 8, static_cast<std::uint32_t>(list.size()));
  return true;
}

bool FilterSimCore::UrlLogFetch(Bytes& b) {
  ClearPayload(b, 8);
  const std::uint32_t address = GetU32(b, 4);
  const auto it = s_.clients.find(address);
  if (it == s_.clients.end()) return true;
  auto& log = it->second.urlLog;
  std::size_t at = 8;
  const std::size_t end = 8 + DRIVER_URL_LOG_BYTES;
  // Whole entries that fit: a u32 time, then the URL and its NUL.
  while (!log.empty() && at + 4 + log.front().url.size() + 1 <= end) {
    PutU32(b, at, log.front().time);
    std::memcpy(b.data() + at + 4, log.front().url.data(), log.front().url.size());
    at += 4 + log.front().url.size() + 1;
    log.pop_front();
  }
  if (!log.empty()) QueueEvent(DRIVER_EVENT_URL_LOG, address);  // the rest needs another fetch
  return true;
}

bool FilterSimCore::UpnpMappings(int direction, Bytes& b) {
  const std::pair<std::uint16_t, std::uint32_t> key{GetU16(b, 4), GetU32(b, 20)};
  if (direction == DRIVER_SET) {
    s_.upnp[key] = UpnpMapping{GetU32(b, 8), GetU32(b, 16), GetU16(b, 12)};
    return true;
  }
  const auto it = s_.upnp.find(key);
  if (it == s_.upnp.end()) return false;
  if (direction == DRIVER_DELETE) {
    s_.upnp.erase(it);
    return true;
  }
  PutU32(b, 8, it->second.remoteHost);
  PutU32(b, 16, it->second.internalClient);
  PutU16(b, 12, it->second.internalPort);
  return true;
}

bool FilterSimCore::StoredBlock(int group, int direction, Bytes& b) {
  if (direction == DRIVER_SET) {
    s_.blocks[group] = b;
    return true;
  }
  const auto it = s_.blocks.find(group);
  if (it == s_.blocks.end()) {
    ClearPayload(b, 3);
  } else {
    std::copy(it->second.begin() + 3, it->second.end() - 4, b.begin() + 3);
  }
  return true;
}

}  // namespace qor::sim
