#include "console/engine/firewall_config.h"

#include <functional>

#include "console/common/net_text.h"
#include "console/common/settings_file.h"
#include "console/common/write_file_whole.h"
#include "console/engine/rule_list_files.h"

namespace qor {
namespace {

// firewall.txt writes an empty list as this word, and reads it back as empty.
constexpr std::string_view EMPTY_LIST_WORD = "aaaa";
// Hand-made files beyond this size are not the console's.
constexpr std::size_t FIREWALL_FILE_MAX_BYTES = 64 * 1024;

void ReadNumber(SettingsReader& reader, int& value) {
  const auto word = reader.NextWord();
  if (!word) return;
  value = ParseLeadingInt(*word).value_or(0);
}

void ReadList(SettingsReader& reader, std::string& value) {
  const auto text = reader.NextText(FIREWALL_LIST_MAX_BYTES);
  if (!text) return;
  value = *text == EMPTY_LIST_WORD ? std::string() : *text;
}

void WriteList(SettingsWriter& w, const std::string& list) {
  w.Line(list.empty() ? EMPTY_LIST_WORD : std::string_view(list));
}

// Calls each for every element between commas (before the first and after the last included);
// empty elements are skipped.
void ForEachElement(std::string_view list, const std::function<void(std::string_view)>& each) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) each(list.substr(start, end - start));
    start = end + 1;
  }
}

// The leading decimal digits of an element as a port; nothing unless within 1 to 65535.
std::optional<std::uint16_t> LeadingPort(std::string_view element) {
  std::uint32_t v = 0;
  std::size_t i = 0;
  for (; i < element.size() && element[i] >= '0' && element[i] <= '9'; ++i) {
    v = v * 10 + static_cast<std::uint32_t>(element[i] - '0');
    if (v > 65535) return std::nullopt;
  }
  if (i == 0 || v == 0) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// A free client or a pair's address: dotted IPv4; the broadcast address is what an invalid text
// converts to, so it counts as invalid.
std::optional<std::uint32_t> ClientAddress(std::string_view text) {
  const auto address = ParseAddress(text);
  if (!address || *address == 0xFFFFFFFFu) return std::nullopt;
  return address;
}

FirewallRuleSet RuleSet(const std::string& ports, const std::string& pairs, const std::string& clients) {
  FirewallRuleSet set;
  set.ports = ParseFirewallPorts(ports);
  set.clients = ParseFirewallClients(clients);
  ParseFirewallPairs(pairs, set.pairAddresses, set.pairPorts);
  return set;
}

}  // namespace

void ParseFirewallConfig(std::string_view bytes, FirewallConfig& c) {
  SettingsReader r = SettingsReader::FromBytes(std::string(bytes));
  for (int* v : {&c.lanOn, &c.lanDropIcmp, &c.lanDropUdp, &c.lanDropIgmp, &c.lanCheckPorts}) ReadNumber(r, *v);
  for (std::string* s : {&c.lanPorts, &c.lanPairs, &c.lanClients}) ReadList(r, *s);
  for (int* v : {&c.wanOn, &c.wanForbidAll, &c.wanDropIcmp, &c.wanDropUdp, &c.wanDropIgmp, &c.wanDropTcp,
                 &c.wanCheckPorts}) {
    ReadNumber(r, *v);
  }
  for (std::string* s : {&c.wanPorts, &c.wanPairs, &c.wanClients}) ReadList(r, *s);
}

std::string FormatFirewallConfig(const FirewallConfig& c) {
  SettingsWriter w;
  for (int v : {c.lanOn, c.lanDropIcmp, c.lanDropUdp, c.lanDropIgmp, c.lanCheckPorts}) w.Line(v);
  for (const std::string* s : {&c.lanPorts, &c.lanPairs, &c.lanClients}) WriteList(w, *s);
  for (int v : {c.wanOn, c.wanForbidAll, c.wanDropIcmp, c.wanDropUdp, c.wanDropIgmp, c.wanDropTcp, c.wanCheckPorts}) {
    w.Line(v);
  }
  for (const std::string* s : {&c.wanPorts, &c.wanPairs, &c.wanClients}) WriteList(w, *s);
  return w.Bytes();
}

bool LoadFirewallConfig(const std::string& folder, FirewallConfig& config) {
  SettingsReader reader(folder + FIREWALL_FILE_NAME, FIREWALL_FILE_MAX_BYTES);
  if (!reader.Found()) return false;
  ParseFirewallConfig(reader.Bytes(), config);
  return true;
}

bool SaveFirewallConfig(const std::string& folder, const FirewallConfig& config) {
  return WriteFileWhole(folder + FIREWALL_FILE_NAME, FormatFirewallConfig(config));
}

std::string NormaliseFirewallList(std::string_view text) {
  static constexpr std::string_view FULL_WIDTH_COMMA = "\xef\xbc\x8c";  // "，" in UTF-8
  static constexpr std::string_view FULL_WIDTH_BLANK = "\xe3\x80\x80";  // "　" in UTF-8
  // Every separator as ",", every blank as " ".
  std::string marked;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, FULL_WIDTH_COMMA.size()) == FULL_WIDTH_COMMA) {
      marked += ',';
      i += FULL_WIDTH_COMMA.size();
    } else if (text.substr(i, FULL_WIDTH_BLANK.size()) == FULL_WIDTH_BLANK) {
      marked += ' ';
      i += FULL_WIDTH_BLANK.size();
    } else {
      const char c = text[i++];
      marked += (c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') ? ' ' : c;
    }
  }
  // Blanks around "->" belong to the pair; every other blank separates two elements, which must
  // never be joined into a third value.
  std::string joined;
  for (std::size_t i = 0; i < marked.size();) {
    if (marked[i] != ' ') {
      joined += marked[i++];
      continue;
    }
    std::size_t end = i;
    while (end < marked.size() && marked[end] == ' ') ++end;
    const bool afterArrow = joined.size() >= 2 && joined.compare(joined.size() - 2, 2, "->") == 0;
    const bool beforeArrow = marked.compare(end, 2, "->") == 0;
    if (!afterArrow && !beforeArrow) joined += ',';
    i = end;
  }
  std::string out;
  ForEachElement(joined, [&out](std::string_view element) {
    if (!out.empty()) out += ',';
    out += element;
  });
  return out;
}

std::vector<std::string> InvalidFirewallElements(FirewallListKind kind, std::string_view list) {
  std::vector<std::string> invalid;
  ForEachElement(list, [&](std::string_view element) {
    bool valid = false;
    switch (kind) {
      case FirewallListKind::Ports:
        valid = DecimalInRange(element, 1, 65535).has_value();
        break;
      case FirewallListKind::Clients:
        valid = ClientAddress(element).has_value();
        break;
      case FirewallListKind::Pairs: {
        const std::size_t arrow = element.find("->");
        valid = arrow != std::string_view::npos && ClientAddress(element.substr(0, arrow)) &&
                DecimalInRange(element.substr(arrow + 2), 1, 65535);
        break;
      }
    }
    if (!valid) invalid.emplace_back(element);
  });
  return invalid;
}

std::vector<std::uint16_t> ParseFirewallPorts(std::string_view list) {
  std::vector<std::uint16_t> ports;
  ForEachElement(list, [&](std::string_view element) {
    if (ports.size() >= FIREWALL_LIST_MAX_ELEMENTS) return;
    if (const auto port = LeadingPort(element)) ports.push_back(*port);
  });
  return ports;
}

std::vector<std::uint32_t> ParseFirewallClients(std::string_view list) {
  std::vector<std::uint32_t> clients;
  ForEachElement(list, [&](std::string_view element) {
    if (clients.size() >= FIREWALL_LIST_MAX_ELEMENTS) return;
    if (const auto address = ClientAddress(element)) clients.push_back(*address);
  });
  return clients;
}

void ParseFirewallPairs(std::string_view list, std::vector<std::uint32_t>& addresses,
                        std::vector<std::uint16_t>& ports) {
  addresses.clear();
  ports.clear();
  ForEachElement(list, [&](std::string_view element) {
    if (addresses.size() >= FIREWALL_LIST_MAX_ELEMENTS) return;
    const std::size_t arrow = element.find("->");
    if (arrow == std::string_view::npos || arrow == 0) return;
    const auto address = ClientAddress(element.substr(0, arrow));
    const auto port = LeadingPort(element.substr(arrow + 2));
    if (!address || !port) return;
    addresses.push_back(*address);
    ports.push_back(*port);
  });
}

FirewallRuleSet LanRuleSet(const FirewallConfig& c) { return RuleSet(c.lanPorts, c.lanPairs, c.lanClients); }

FirewallRuleSet WanRuleSet(const FirewallConfig& c) { return RuleSet(c.wanPorts, c.wanPairs, c.wanClients); }

}  // namespace qor
