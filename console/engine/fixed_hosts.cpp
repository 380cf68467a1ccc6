#include "console/engine/fixed_hosts.h"

#include <algorithm>

#include "console/common/net_text.h"
#include "console/engine/rule_lists.h"

namespace qor {
namespace {

// The leading decimal number of a text as atoi reads it (blanks, a sign, digits), held within
// -256..256: an octet above 255 forms no address, so nothing beyond that bound matters.
int BoundedNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > 256) value = 256;
    ++i;
  }
  return negative ? -value : value;
}

// The text after the last "." (the whole text without one).
std::string_view LastPart(std::string_view text) {
  const auto dot = text.rfind('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

}  // namespace

void CFixedHostList::Put(std::uint32_t address, const std::string& name, std::uint32_t down, std::uint32_t up,
                         bool replace) {
  // 0 marks a free slot of the session table and 255.255.255.255 is what a failed conversion gives.
  if (address == 0 || address == 0xFFFFFFFFu) return;
  const std::uint32_t key = AddressOrderKey(address);
  auto [it, inserted] = entries_.try_emplace(key);
  if (!inserted && !replace) return;
  it->second = FixedHostEntry{address, name, down, up};
}

void CFixedHostList::AddRow(std::string_view addressText, const std::string& name, std::uint32_t down,
                            std::uint32_t up) {
  const auto dash = addressText.empty() ? std::string_view::npos : addressText.find('-', 1);
  if (dash == std::string_view::npos) {
    if (const auto address = ParseAddress(addressText)) Put(*address, name, down, up, true);
    return;
  }
  const std::string_view start = addressText.substr(0, dash);
  const std::string_view end = addressText.substr(dash + 1);
  const auto lastDot = start.rfind('.');
  const std::string prefix(lastDot == std::string_view::npos ? std::string_view() : start.substr(0, lastDot + 1));
  const int first = BoundedNumber(LastPart(start));
  const int last = std::min(BoundedNumber(LastPart(end)), 255);
  static const std::string kNoName;
  for (int k = first; k <= last; ++k) {
    if (const auto address = ParseAddress(prefix + std::to_string(k))) Put(*address, kNoName, down, up, false);
  }
}

const FixedHostEntry* CFixedHostList::Find(std::uint32_t address) const {
  const auto it = entries_.find(AddressOrderKey(address));
  return it == entries_.end() || it->second.address != address ? nullptr : &it->second;
}

std::vector<std::uint32_t> CFixedHostList::Addresses(std::size_t max) const {
  std::vector<std::uint32_t> out;
  out.reserve(std::min(max, entries_.size()));
  for (const auto& [key, entry] : entries_) {
    if (out.size() >= max) break;
    out.push_back(entry.address);
  }
  return out;
}

std::vector<FixedHostEntry> CFixedHostList::Entries() const {
  std::vector<FixedHostEntry> out;
  out.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) out.push_back(entry);
  return out;
}

}  // namespace qor
