#include "console/database/access_control_pack.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "console/common/net_text.h"

namespace qor {
namespace {

constexpr std::uint32_t MAX_ADDRESS_WORDS = 2048;
constexpr std::uint32_t MAX_PORTS = 32;
constexpr std::int32_t MAX_PORT = 65534;

// One keyword list of the block: its bytes and its byte count.
struct KeywordList {
  char* data;
  std::uint32_t size;
  std::uint32_t* used;
  bool closed = false;  // the first text that did not fit ends the list
};

std::uint32_t Flag(const std::string& value) { return value == "y" ? 1u : 0u; }

void Append(KeywordList& list, std::string_view text) {
  if (list.closed) return;
  // A text goes in with its terminator only while used + length + 2 stays within the list, which
  // leaves room for the driver's closing terminator.
  if (*list.used + text.size() + 2 > list.size) {
    list.closed = true;
    return;
  }
  std::memcpy(list.data + *list.used, text.data(), text.size());
  list.data[*list.used + text.size()] = '\0';
  *list.used += static_cast<std::uint32_t>(text.size() + 1);
}

// The site text without its comment and outer blanks. Scans GBK characters, so that a trail byte is
// never taken for part of a full-width parenthesis (A3 A8).
std::string SiteText(std::string_view site) {
  std::size_t ascii = std::string_view::npos;
  std::size_t fullWidth = std::string_view::npos;
  for (std::size_t i = 0; i < site.size();) {
    const auto b = static_cast<unsigned char>(site[i]);
    if (b == '(') {
      ascii = i;
      break;
    }
    if (b >= 0x81 && b != 0xFF && i + 1 < site.size()) {
      if (fullWidth == std::string_view::npos && b == 0xA3 && static_cast<unsigned char>(site[i + 1]) == 0xA8) {
        fullWidth = i;
      }
      i += 2;
    } else {
      ++i;
    }
  }
  std::string_view text = site.substr(0, ascii != std::string_view::npos ? ascii : fullWidth);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::uint32_t> UsableAddress(std::string_view text) {
  const auto address = ParseAddress(text);
  if (!address || *address == 0 || *address == 0xFFFFFFFFu) return std::nullopt;
  return address;
}

void PackAddresses(const std::vector<std::string>& texts, AccessControlBlock& block) {
  std::uint32_t used = 0;
  for (const auto& text : texts) {
    if (used >= MAX_ADDRESS_WORDS - 1) break;
    if (text.find(".*", 1) != std::string::npos) {
      // A network pattern: a zero word, then the pattern with ".255" for each wildcard.
      std::string pattern;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, ".*") == 0) {
          pattern += ".255";
          ++i;
        } else {
          pattern += text[i];
        }
      }
      if (const auto address = UsableAddress(pattern)) {
        block.addressList[used++] = 0;
        block.addressList[used++] = *address;
      }
    } else if (const auto address = UsableAddress(text)) {
      block.addressList[used++] = *address;
    }
  }
  block.addressWordCount = used;
}

}  // namespace

void PackAccessControl(const AccessRuleRows& rows, AccessControlBlock& block) {
  const auto& s = rows.switches;
  block.mode = s.mode == "1" ? 1u : s.mode == "2" ? 2u : 0u;
  block.icmp = Flag(s.icmp);
  block.udp = Flag(s.udp);
  block.igmp = Flag(s.igmp);
  block.socks = Flag(s.socks);
  block.qq = Flag(s.qq);
  block.msn = Flag(s.msn);
  block.yahoo = Flag(s.yahoo);
  block.proxy = Flag(s.proxy);
  block.emule = Flag(s.emule);
  block.ftp = Flag(s.ftp);
  block.flashget = Flag(s.flashget);

  std::uint32_t used[5] = {0, 0, 0, 0, 0};
  KeywordList lists[5] = {
      {block.siteList1, sizeof block.siteList1, &used[0]}, {block.siteList2, sizeof block.siteList2, &used[1]},
      {block.siteList3, sizeof block.siteList3, &used[2]}, {block.siteList4, sizeof block.siteList4, &used[3]},
      {block.siteList5, sizeof block.siteList5, &used[4]},
  };
  // The switches that the driver recognises by keywords in the traffic.
  if (Flag(s.qq)) {
    Append(lists[0], "qq");
    Append(lists[0], "tencent");
  }
  if (Flag(s.bt)) {
    Append(lists[1], ".torrent");
    Append(lists[1], ".bt");
    Append(lists[4], "torrent");
    Append(lists[2], "info_hash=");
    Append(lists[2], "peer_id=");
  }
  if (Flag(s.flashget)) {
    Append(lists[2], "\nRange:");
    Append(lists[0], "xunlei");
  }

  std::vector<std::string> addressTexts;
  for (const auto& row : rows.sites) {
    std::string text = SiteText(row.site);
    if (text.empty()) continue;
    if (row.flag.size() == 1 && row.flag[0] >= '1' && row.flag[0] <= '5') {
      Append(lists[row.flag[0] - '1'], text);
    } else {
      addressTexts.push_back(std::move(text));
    }
  }
  PackAddresses(addressTexts, block);

  block.siteList1Bytes = used[0];
  block.siteList2Bytes = used[1];
  block.siteList3Bytes = used[2];
  block.siteList4Bytes = used[3];
  block.siteList5Bytes = used[4];

  std::uint32_t ports = 0;
  for (const std::int32_t port : rows.ports) {
    if (port < 1 || port > MAX_PORT) continue;
    if (ports == MAX_PORTS) break;
    block.ports[ports++] = static_cast<std::uint16_t>(port);
  }
  block.portCount = ports;
}

}  // namespace qor
