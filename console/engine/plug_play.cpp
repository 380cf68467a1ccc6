#include "console/engine/plug_play.h"

#include "console/common/settings_file.h"

namespace qor {
namespace {

// Octet n (1 to 4, from the left) of an address in network byte order.
std::uint32_t Octet(std::uint32_t address, int n) { return (NetToHost32(address) >> (8 * (4 - n))) & 0xFFu; }

// The first `count` octets of both addresses agree.
bool SamePrefix(std::uint32_t a, std::uint32_t b, int count) {
  const std::uint32_t shift = static_cast<std::uint32_t>(8 * (4 - count));
  return (NetToHost32(a) >> shift) == (NetToHost32(b) >> shift);
}

// No host sits in 0.0.0.0/8, and multicast, reserved and broadcast addresses are nobody's gateway.
bool UsableAddress(std::uint32_t address) {
  const std::uint32_t first = Octet(address, 1);
  return first != 0 && first < 224;
}

// A client of an isolated segment: its gateway is the router the DHCP server gave it. In the server's
// internal segment that is .1; in the external segments each client has a /28 whose router is .x1,
// and .1 routes the whole segment.
bool IsolatedClientGateway(std::uint32_t host, std::uint32_t gateway, std::uint32_t segment) {
  const std::uint32_t h = Octet(host, 4);
  const std::uint32_t g = Octet(gateway, 4);
  if (Octet(host, 3) == segment) return g == 1 && h != 1;
  const bool blockRouter = (h >> 4) == (g >> 4) && (g & 0x0Fu) == 1 && (h & 0x0Fu) != 1;
  return blockRouter || (g == 1 && h != g);
}

// Reads a little-endian u32 from four bytes.
std::uint32_t WordAt(std::span<const std::uint8_t, 40> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// plugplay.txt holds two short lines; anything beyond this is not ours.
constexpr std::size_t PLUGPLAY_CONFIG_MAX_BYTES = 4096;

}  // namespace

void PlugPlayTables::Clear() {
  pending_.fill(PlugPlayPending{});
  hosts_.clear();
  byTranslated_.clear();
  idle_.clear();
}

bool PlugPlayTables::AnyPending() const {
  for (const auto& e : pending_) {
    if (e.Used()) return true;
  }
  return false;
}

const PlugPlayHost* PlugPlayTables::FindHost(std::uint32_t host) const {
  const auto it = hosts_.find(host);
  return it != hosts_.end() ? &it->second : nullptr;
}

const PlugPlayHost* PlugPlayTables::FindByTranslated(std::uint32_t translated) const {
  const auto it = byTranslated_.find(translated);
  return it != byTranslated_.end() ? FindHost(it->second) : nullptr;
}

bool PlugPlayTables::AddHost(const PlugPlayHost& row) {
  if (HostsFull() || row.translated == 0 || hosts_.count(row.host) != 0 || byTranslated_.count(row.translated) != 0) {
    return false;
  }
  hosts_[row.host] = row;
  byTranslated_[row.translated] = row.host;
  return true;
}

void PlugPlayTables::RemoveHost(std::uint32_t host) {
  const auto it = hosts_.find(host);
  if (it == hosts_.end()) return;
  byTranslated_.erase(it->second.translated);
  hosts_.erase(it);
}

PlugPlayAction ClassifyPlugPlayNotice(std::uint32_t host, std::uint32_t gateway, std::uint32_t lanAddress,
                                      std::uint32_t segment, const PlugPlayTables& tables) {
  if (!UsableAddress(host) || !UsableAddress(gateway) || host == gateway) return PlugPlayAction::Ignore;
  if (SamePrefix(host, lanAddress, 2)) {
    // Only the clients of the isolated segments are in the LAN's /16 and outside its /24.
    if (!SamePrefix(host, lanAddress, 3) && SamePrefix(gateway, host, 3) &&
        IsolatedClientGateway(host, gateway, segment)) {
      return PlugPlayAction::Echo;
    }
    return PlugPlayAction::Ignore;
  }
  // A foreign host: its settings come from another network whose gateway shares its /16.
  if (!SamePrefix(gateway, host, 2)) return PlugPlayAction::Ignore;
  if (const PlugPlayHost* known = tables.FindHost(host)) {
    return known->gateway == gateway ? PlugPlayAction::Echo : PlugPlayAction::Ignore;
  }
  return tables.HostsFull() ? PlugPlayAction::Ignore : PlugPlayAction::Add;
}

std::array<PlugPlayGateway, 10> DecodeGatewayEntries(std::span<const std::uint8_t, 40> entries40,
                                                     const std::array<std::uint32_t, 3>& words) {
  std::array<PlugPlayGateway, 10> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The ten flag bytes follow the addresses at 44 of the driver's block; the library hands them
    // over as three little-endian words.
    out[i].gateway = WordAt(entries40, 4 * i);
    out[i].answered = ((words[i / 4] >> (8 * (i % 4))) & 0xFFu) != 0;
  }
  return out;
}

bool GatewayAnswered(const std::array<PlugPlayGateway, 10>& entries, std::uint32_t gateway) {
  if (gateway == 0) return false;
  for (const auto& e : entries) {
    if (e.gateway == gateway) return e.answered;
  }
  return false;
}

PlugPlaySettings ReadPlugPlayConfig(const std::string& path) {
  PlugPlaySettings s;
  SettingsReader reader(path, PLUGPLAY_CONFIG_MAX_BYTES);
  if (!reader.Found()) return s;
  s.dnsForwarding = reader.NextInt().value_or(0);
  if (s.dnsForwarding == 0) {
    const auto word = reader.NextWord();
    if (word && ParseAddress(*word)) s.dnsServer = *word;
  }
  return s;
}

bool WritePlugPlayConfig(const std::string& path, const PlugPlaySettings& settings) {
  SettingsWriter w;
  w.Line(static_cast<long long>(settings.dnsForwarding));
  if (settings.dnsForwarding == 0) w.Line(CutAtLineEnd(settings.dnsServer));
  return w.Commit(path);
}

}  // namespace qor
