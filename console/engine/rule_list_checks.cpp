#include "console/engine/rule_list_checks.h"

#include <algorithm>
#include <utility>

#include "console/common/net_text.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace

std::string CheckNewDefaultSite(const std::vector<std::string>& sites, int filledFields, const std::string& text) {
  if (sites.size() >= RULE_LIST_MAX_ENTRIES) return SITES_FULL_TEXT;
  // The broadcast address is what an invalid text converts to; the driver must never open it.
  if (filledFields != 4 || text == "255.255.255.255" || !ParseAddress(text)) return SITE_INVALID_TEXT;
  if (std::find(sites.begin(), sites.end(), text) != sites.end()) return SITE_PRESENT_TEXT;
  return {};
}

std::string CheckNewDefaultPort(const std::vector<std::string>& ports, const std::string& typed) {
  if (ports.size() >= RULE_LIST_MAX_ENTRIES) return PORTS_FULL_TEXT;
  const std::string text = TrimBlanks(typed);
  if (!DecimalInRange(text, 1, 65534)) return PORT_INVALID_TEXT;
  if (std::find(ports.begin(), ports.end(), text) != ports.end()) return PORT_PRESENT_TEXT;
  return {};
}

int FindBindingRow(const UserBindings& bindings, const std::string& userId) {
  for (std::size_t i = 0; i < bindings.userIds.size(); ++i) {
    if (EqualIgnoringAsciiCase(bindings.userIds[i], userId)) return static_cast<int>(i);
  }
  return -1;
}

std::string CheckUserBinding(const UserBindings& bindings, int editedRow, const std::string& userId,
                             const std::string& mac, const std::string& address) {
  if (userId.empty()) return BINDING_NO_USER_TEXT;
  if (mac.empty() && address.empty()) return BINDING_NO_VALUE_TEXT;
  // usermac.txt is read back word by word, in GBK: a value that is no single word would shift every
  // binding after it, one outside GBK would bind "?".
  for (const auto& [text, label] : {std::pair{&userId, "用户ID"}, std::pair{&address, "绑定IP地址"}}) {
    std::string refusal = SettingsWordRefusal(*text, RULE_LIST_WORD_MAX_BYTES, label, BINDING_WORD_TEXT);
    if (!refusal.empty()) return refusal;
  }
  const int found = FindBindingRow(bindings, userId);
  if (found >= 0 && found != editedRow) return BINDING_PRESENT_TEXT;
  if (IsValidMacText(mac) == 0) return MAC_INVALID_TEXT;
  return {};
}

std::string CheckNewPortMapping(std::size_t rows, const std::string& mappedPort, const std::string& name,
                                int filledAddressFields) {
  if (rows >= RULE_LIST_MAX_ENTRIES) return MAPPINGS_FULL_TEXT;
  if (!DecimalInRange(mappedPort, 1, 65535)) return MAPPED_PORT_ZERO_TEXT;
  if (name.empty()) return MAPPING_NO_NAME_TEXT;
  std::string refusal = SettingsWordRefusal(name, PORT_MAP_WORD_MAX_BYTES, "服务名称", MAPPING_NAME_WORD_TEXT);
  if (!refusal.empty()) return refusal;
  if (filledAddressFields != 4) return MAPPING_ADDRESS_TEXT;
  return {};
}

std::string RemoveBlanks(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace qor
