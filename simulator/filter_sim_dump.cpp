// The JSON dump of the simulator's whole state: decoded where the layout is known, hex otherwise.

#include <QJsonArray>
#include <QString>

#include <cstring>

#include "console/common/net_text.h"
#include "simulator/filter_sim_core.h"
#include "simulator/sim_bytes.h"

namespace qor::sim {
namespace {

QString Addr(std::uint32_t a) { return QString::fromStdString(AddressText(a)); }
QString MacOf(const std::uint8_t* m) { return QString::fromStdString(MacText(m)); }
QString Hex(const Bytes& b) { return QString::fromStdString(HexOf(b.data(), b.size())); }

bool IsUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// A byte text as a string when it is UTF-8, else {"hex": ...}.
QJsonValue ByteText(const std::string& s) {
  if (IsUtf8(s)) return QString::fromStdString(s);
  return QJsonObject{{"hex", QString::fromStdString(HexOf(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()))}};
}

// The terminated text of a field (never read beyond the field).
std::string FieldText(const Bytes& b, std::size_t at, std::size_t size) {
  const auto* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, ::strnlen(p, size));
}

QJsonArray U32Array(const Bytes& b, std::size_t at, std::uint32_t n, bool addresses) {
  QJsonArray out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t v = GetU32(b, at + 4 * i);
    out.append(addresses ? QJsonValue(Addr(v)) : QJsonValue(static_cast<qint64>(v)));
  }
  return out;
}

QJsonArray U16Array(const Bytes& b, std::size_t at, std::uint32_t n) {
  QJsonArray out;
  for (std::uint32_t i = 0; i < n; ++i) out.append(GetU16(b, at + 2 * i));
  return out;
}

// A firewall rule set: `switches` words from 4, then the lists from `listsAt`.
QJsonObject Firewall(const Bytes& b, const std::vector<const char*>& switches, std::size_t listsAt) {
  QJsonObject o;
  for (std::size_t i = 0; i < switches.size(); ++i) o[switches[i]] = static_cast<qint64>(GetU32(b, 4 + 4 * i));
  o["ports"] = U16Array(b, listsAt, GetU32(b, listsAt + 20));
  o["freeClients"] = U32Array(b, listsAt + 24, GetU32(b, listsAt + 64), true);
  QJsonArray pairs;
  for (std::uint32_t i = 0; i < GetU32(b, listsAt + 128); ++i) {
    pairs.append(QJsonObject{{"address", Addr(GetU32(b, listsAt + 68 + 4 * i))},
                             {"port", GetU16(b, listsAt + 108 + 2 * i)}});
  }
  o["pairs"] = pairs;
  return o;
}

QJsonObject Config(const Bytes& r) {
  struct Field {
    const char* name;
    std::size_t offset;
    bool address;
  };
  static const Field fields[] = {
      {"lanAddress", 0, true},       {"webLogin", 36, false},        {"accessRules", 44, false},
      {"siteLogging", 48, false},    {"urlLogging", 52, false},      {"bridgeMode", 56, false},
      {"routerAddress", 60, true},   {"clientIsolation", 64, false}, {"plugPlay", 88, false},
      {"gatewayForwardsDns", 92, false}, {"dnsServer", 96, true},    {"dnsTakeover", 100, false},
      {"bandwidthMode", 104, false}, {"wanDownRate", 108, false},    {"wanUpRate", 112, false},
      {"arpProtection", 116, false}, {"noArpProbing", 120, false},   {"nat", 124, false},
      {"upnp", 128, false},          {"clientPppoe", 132, false},    {"pppoeDns1", 136, true},
      {"pppoeDns2", 140, true},      {"fragement", 144, false},      {"nattype", 148, false},
      {"managesocket", 152, false},  {"wanSegmentHosts", 156, false}, {"wanSegmentMaxRate", 160, false},
  };
  QJsonObject o;
  for (const auto& f : fields) {
    const std::uint32_t v = GetU32(r, f.offset);
    o[f.name] = f.address ? QJsonValue(Addr(v)) : QJsonValue(static_cast<qint64>(v));
  }
  o["lanMac"] = MacOf(r.data() + 4);
  o["isolationSegment"] = r[84];
  o["hex"] = Hex(r);
  return o;
}

// The WAN settings as stored from byte 3 of their block.
QJsonObject Wan(const Bytes& w) {
  QJsonObject o;
  o["lanDevice"] = ByteText(FieldText(w, 0, 100));
  o["wanDevice"] = ByteText(FieldText(w, 100, 100));
  o["wanAddress"] = Addr(GetU32(w, 201));
  o["gateway"] = Addr(GetU32(w, 205));
  o["gatewayMac"] = MacOf(w.data() + 209);
  return o;
}

}  // namespace

QJsonObject FilterSimCore::DumpLocked() const {
  QJsonObject out = DumpRecords();
  out["ok"] = true;
  out["running"] = s_.running;
  out["event"] = s_.eventFd >= 0;
  out["total"] = static_cast<qint64>(s_.total);
  out["blocked"] = QJsonObject{{"count", static_cast<qint64>(s_.blockedCount)},
                               {"bytes", static_cast<qint64>(s_.blockedBytes)}};
  out["clients"] = DumpClients();
  out["pppoe"] = DumpPppoe();
  QJsonArray hosts;
  for (const auto& [address, mac] : s_.hosts) {
    hosts.append(QJsonObject{{"address", Addr(address)},
                             {"mac", mac ? QJsonValue(MacOf(mac->data())) : QJsonValue()},
                             {"passed", Passed(address)}});
  }
  out["hosts"] = hosts;
  QJsonArray slotList;
  for (std::size_t i = 0; i < s_.sessionSlots.size(); ++i) {
    const Slot& slot = s_.sessionSlots[i];
    if (slot.owner == 0 && slot.recent[0].destination == 0) continue;
    QJsonArray recent;
    for (const auto& e : slot.recent) {
      if (e.destination == 0) break;
      recent.append(QJsonObject{{"destination", Addr(e.destination)}, {"protocol", e.protocol}, {"port", e.port}});
    }
    slotList.append(QJsonObject{{"slot", static_cast<int>(i)},
                                {"owner", slot.owner != 0 ? QJsonValue(Addr(slot.owner)) : QJsonValue()},
                                {"recent", recent}});
  }
  out["slots"] = slotList;
  out["lists"] = DumpLists();
  out["config"] = s_.config ? QJsonValue(Config(*s_.config)) : QJsonValue();
  out["wan"] = s_.wan ? QJsonValue(Wan(*s_.wan)) : QJsonValue();
  QJsonObject calls;
  for (const auto& [key, n] : s_.calls) calls[QString::fromStdString(key)] = static_cast<qint64>(n);
  out["calls"] = calls;
  out["faults"] = DumpFaults();
  out["connections"] = connections_;
  return out;
}

QJsonArray FilterSimCore::DumpClients() const {
  QJsonArray clients;
  for (const auto& [address, c] : s_.clients) {
    QJsonObject o{{"address", Addr(address)}, {"admitted", c.admitted}, {"slot", c.slot}};
    o["bandwidth"] = QJsonObject{{"down", static_cast<qint64>(c.down)}, {"up", static_cast<qint64>(c.up)}};
    o["extra"] = static_cast<qint64>(c.extra);
    o["limits"] = c.hasLimits ? QJsonValue(QJsonObject{{"down", static_cast<qint64>(c.limitDown)},
                                                       {"up", static_cast<qint64>(c.limitUp)},
                                                       {"connections", static_cast<qint64>(c.limitConnections)}})
                              : QJsonValue();
    o["counters"] = QJsonObject{{"down", static_cast<qint64>(c.bytesDown)}, {"up", static_cast<qint64>(c.bytesUp)},
                                {"total", static_cast<qint64>(c.totalBytes)}};
    o["active"] = c.active;
    o["rules"] = c.rules ? QJsonValue(Hex(*c.rules)) : QJsonValue();
    QJsonArray destinations;
    for (const auto& d : c.destinations) {
      const auto* name = reinterpret_cast<const char*>(d.name.data());
      destinations.append(QJsonObject{{"address", Addr(d.address)}, {"name", ByteText(std::string(name, ::strnlen(name, 32)))}});
    }
    o["destinations"] = destinations;
    QJsonArray urls;
    for (const auto& u : c.urlLog) urls.append(QJsonObject{{"time", static_cast<qint64>(u.time)}, {"url", ByteText(u.url)}});
    o["urlLog"] = urls;
    clients.append(o);
  }
  return clients;
}

QJsonObject FilterSimCore::DumpLists() const {
  QJsonObject lists;
  QJsonArray macs;
  for (const auto& m : s_.freeMacs) macs.append(MacOf(m.data()));
  lists["freeMacs"] = macs;
  macs = QJsonArray();
  for (const auto& m : s_.forbiddenMacs) macs.append(MacOf(m.data()));
  lists["forbiddenMacs"] = macs;
  QJsonArray addresses;
  for (const auto a : s_.fixedHosts) addresses.append(Addr(a));
  lists["fixedHosts"] = addresses;
  addresses = QJsonArray();
  for (const auto a : s_.defaultSites) addresses.append(Addr(a));
  lists["defaultSites"] = addresses;
  QJsonArray ports;
  // Sent in network byte order: the stored word's bytes swapped give the port.
  for (const auto p : s_.defaultPorts) ports.append(static_cast<int>(((p & 0xFF) << 8) | (p >> 8)));
  lists["defaultPorts"] = ports;
  lists["firewallLan"] = s_.firewallLan
      ? QJsonValue(Firewall(*s_.firewallLan, {"lanOn", "dropIcmp", "dropUdp", "dropIgmp", "checkPorts"}, 24))
      : QJsonValue();
  lists["firewallWan"] = s_.firewallWan
      ? QJsonValue(Firewall(*s_.firewallWan,
                            {"wanOn", "forbidAll", "dropTcp", "dropIcmp", "dropUdp", "dropIgmp", "checkPorts"}, 32))
      : QJsonValue();
  QJsonArray mappings;
  if (s_.portMappings) {
    const Bytes& m = *s_.portMappings;
    for (std::uint32_t i = 0; i < GetU32(m, 284); ++i) {
      mappings.append(QJsonObject{{"mappedPort", GetU16(m, 4 + 2 * i)}, {"serverPort", GetU16(m, 44 + 2 * i)},
                                  {"serverAddress", Addr(GetU32(m, 84 + 4 * i))},
                                  {"serverMac", MacOf(m.data() + 164 + 6 * i)}});
    }
  }
  lists["portMappings"] = mappings;
  lists["urlExtensions"] = ByteText(s_.urlExtensions);
  return lists;
}

// The plug-and-play and UPnP tables, stored blocks, events, frames and the other requests' records.
QJsonObject FilterSimCore::DumpRecords() const {
  QJsonObject out;
  QJsonArray translations;
  for (const auto& [host, t] : s_.translations) {
    translations.append(QJsonObject{{"address", Addr(host)}, {"translated", Addr(t.translated)},
                                    {"gateway", Addr(t.gateway)}, {"mac", MacOf(t.mac.data())}, {"active", t.active}});
  }
  out["translations"] = translations;
  out["gateways"] = DumpGateways();
  out["plugplay"] = DumpPlugPlay();
  QJsonArray upnp;
  for (const auto& [key, m] : s_.upnp) {
    upnp.append(QJsonObject{{"externalPort", key.first}, {"protocol", static_cast<qint64>(key.second)},
                            {"remoteHost", Addr(m.remoteHost)}, {"internalClient", Addr(m.internalClient)},
                            {"internalPort", m.internalPort}});
  }
  out["upnp"] = upnp;
  QJsonObject blocks;
  for (const auto& [group, b] : s_.blocks) blocks[QString::number(group)] = Hex(b);
  out["blocks"] = blocks;
  QJsonArray events;
  for (const auto& [type, value] : s_.events) {
    events.append(QJsonObject{{"type", type}, {"value", static_cast<qint64>(value)}});
  }
  out["events"] = events;
  out["eventsDropped"] = static_cast<qint64>(s_.eventsDropped);
  QJsonArray lastFrames;
  for (const auto& f : s_.lastFrames) lastFrames.append(Hex(f));
  out["frames"] = QJsonObject{{"written", static_cast<qint64>(s_.framesWritten)}, {"last", lastFrames},
                              {"queued", static_cast<qint64>(s_.queuedFrames.size())}};
  out["packetFilter"] = s_.packetFilter ? QJsonValue(static_cast<qint64>(*s_.packetFilter)) : QJsonValue();
  out["resets"] = static_cast<qint64>(s_.resets);
  out["adapters"] = Hex(s_.adapterAnswer);
  return out;
}

QJsonArray FilterSimCore::DumpFaults() const {
  static const char* const modes[] = {"status0", "error", "patch", "delay", "garbage"};
  QJsonArray faults;
  for (const auto& f : s_.faults) {
    QJsonObject o{{"code", QString::fromStdString(ChannelCodeName(f.code))}, {"mode", modes[static_cast<int>(f.mode)]}};
    if (f.group) o["group"] = *f.group;
    if (f.direction) o["direction"] = *f.direction;
    if (f.control) o["control"] = *f.control;
    if (f.mode == FaultMode::Patch) {
      o["offset"] = static_cast<qint64>(f.offset);
      o["value"] = static_cast<qint64>(f.value);
    }
    if (f.mode == FaultMode::Delay) o["ms"] = f.ms;
    o["remaining"] = f.remaining ? QJsonValue(static_cast<qint64>(*f.remaining)) : QJsonValue();
    faults.append(o);
  }
  return faults;
}

}  // namespace qor::sim
