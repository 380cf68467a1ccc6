#include "console/engine/rule_list_files.h"

#include <algorithm>

#include <arpa/inet.h>

#include "console/common/net_text.h"
#include "console/common/settings_file.h"
#include "console/common/write_file_whole.h"

namespace qor {
namespace {

// usermac.txt writes an empty MAC or address as "." and reads any word starting with "." as empty.
constexpr const char* EMPTY_BINDING_VALUE = ".";

std::string BindingValue(const std::optional<std::string>& word) {
  if (!word || word->empty() || (*word)[0] == '.') return {};
  return *word;
}

}  // namespace

std::vector<std::string> ParseWordList(std::string_view bytes, std::size_t maxBytes) {
  SettingsReader reader = SettingsReader::FromBytes(std::string(bytes));
  std::vector<std::string> words;
  while (auto word = reader.NextText(maxBytes)) words.push_back(std::move(*word));
  return words;
}

std::string FormatWordList(const std::vector<std::string>& entries) {
  SettingsWriter w;
  for (const std::string& e : entries) w.Line(e);
  return w.Bytes();
}

UserBindings ParseUserBindings(std::string_view bytes) {
  SettingsReader reader = SettingsReader::FromBytes(std::string(bytes));
  UserBindings b;
  while (auto userId = reader.NextText(RULE_LIST_WORD_MAX_BYTES)) {
    b.userIds.push_back(std::move(*userId));
    b.macs.push_back(BindingValue(reader.NextText(RULE_LIST_WORD_MAX_BYTES)));
    b.addresses.push_back(BindingValue(reader.NextText(RULE_LIST_WORD_MAX_BYTES)));
  }
  return b;
}

std::string FormatUserBindings(const UserBindings& bindings) {
  SettingsWriter w;
  const std::size_t n = bindings.userIds.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string mac = i < bindings.macs.size() ? bindings.macs[i] : std::string();
    const std::string address = i < bindings.addresses.size() ? bindings.addresses[i] : std::string();
    w.Line(bindings.userIds[i]);
    w.Line(mac.empty() ? EMPTY_BINDING_VALUE : mac);
    w.Line(address.empty() ? EMPTY_BINDING_VALUE : address);
  }
  return w.Bytes();
}

std::vector<PortMapping> ParsePortMappings(std::string_view bytes) {
  SettingsReader reader = SettingsReader::FromBytes(std::string(bytes));
  std::vector<PortMapping> mappings;
  for (;;) {
    std::optional<std::string> words[5];
    for (auto& w : words) w = reader.NextText(PORT_MAP_WORD_MAX_BYTES);
    // A record cut short by the end of the file is not a mapping.
    if (!words[4]) break;
    mappings.push_back({*words[0], *words[1], *words[2], *words[3], *words[4]});
  }
  return mappings;
}

std::string FormatPortMappings(const std::vector<PortMapping>& mappings) {
  SettingsWriter w;
  for (const PortMapping& m : mappings) {
    w.Line(m.name);
    w.Line(m.mappedPort);
    w.Line(m.serverAddress);
    w.Line(m.serverPort);
    w.Line(m.serverMac);
  }
  return w.Bytes();
}

bool ReadRuleListFile(const std::string& path, std::string& bytes) {
  SettingsReader reader(path, RULE_LIST_FILE_MAX_BYTES);
  if (!reader.Found()) return false;
  bytes = reader.Bytes();
  return true;
}

bool WriteRuleListFile(const std::string& path, std::string_view bytes) { return WriteFileWhole(path, bytes); }

int IsValidMacText(std::string_view text) {
  if (text.empty()) return 1;
  if (text.size() != 17) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != '-') return 0;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return 0;
    }
  }
  return 1;
}

std::optional<std::uint32_t> DecimalInRange(std::string_view text, std::uint32_t low, std::uint32_t high) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > high) return std::nullopt;
  }
  if (v < low) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::vector<std::uint16_t> DefaultPortsForDriver(const std::vector<std::string>& ports) {
  std::vector<std::uint16_t> out;
  const std::size_t n = std::min(ports.size(), RULE_LIST_MAX_ENTRIES);
  for (std::size_t i = 0; i < n; ++i) {
    // 65535 is refused as the dialog refuses it.
    const auto port = DecimalInRange(TrimBlanks(ports[i]), 1, 65534);
    if (!port) continue;
    out.push_back(htons(static_cast<std::uint16_t>(*port)));
  }
  return out;
}

PortMappingTable PortMappingsForDriver(const std::vector<PortMapping>& mappings) {
  PortMappingTable t;
  const std::size_t n = std::min(mappings.size(), RULE_LIST_MAX_ENTRIES);
  for (std::size_t i = 0; i < n; ++i) {
    const PortMapping& m = mappings[i];
    const auto mapped = DecimalInRange(m.mappedPort, 1, 65535);
    const auto server = DecimalInRange(m.serverPort, 0, 65535);
    const auto address = ParseAddress(m.serverAddress);
    const auto mac = MacBytesOfText(m.serverMac);
    if (!mapped || !server || !address || !mac) continue;
    t.mappedPorts.push_back(static_cast<std::uint16_t>(*mapped));
    t.serverPorts.push_back(static_cast<std::uint16_t>(*server));
    t.serverAddresses.push_back(*address);
    t.serverMacs.insert(t.serverMacs.end(), mac->begin(), mac->end());
  }
  return t;
}

}  // namespace qor
