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

// Orders slots by key, keeping the order of equal keys: a least-significant-digit radix sort, one pass
// per key byte, linear in the number of slots (a reload may bring a quarter of a million).
template <typename Slot>
void StableSortByKey(std::vector<Slot>& slots) {
  std::vector<Slot> buffer(slots.size());
  for (int shift = 0; shift < 32; shift += 8) {
    std::size_t counts[257] = {};
    for (const Slot& s : slots) ++counts[((s.key >> shift) & 0xFFu) + 1];
    if (counts[1] == slots.size()) continue;  // every key has this byte 0: nothing moves
    for (std::size_t b = 1; b < 257; ++b) counts[b] += counts[b - 1];
    for (const Slot& s : slots) buffer[counts[(s.key >> shift) & 0xFFu]++] = s;
    slots.swap(buffer);
  }
}

}  // namespace

void CFixedHostList::Clear() {
  names_.assign(1, std::string());
  entries_.clear();
  pending_.clear();
}

void CFixedHostList::Put(std::uint32_t address, std::uint32_t name, std::uint32_t down, std::uint32_t up,
                         bool single) {
  // 0 marks a free slot of the session table and 255.255.255.255 is what a failed conversion gives.
  if (address == 0 || address == 0xFFFFFFFFu) return;
  pending_.push_back(Slot{AddressOrderKey(address), address, name, down, up, single});
}

void CFixedHostList::Settle() const {
  if (pending_.empty()) return;
  // Added one by one, an address keeps the entry of its first row unless a single-address row comes
  // later, whose entry then replaces it: per key, the last single row, else the earliest row.
  StableSortByKey(pending_);
  std::vector<Slot> merged;
  merged.reserve(entries_.size() + pending_.size());
  auto old = entries_.begin();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const std::uint32_t key = it->key;
    while (old != entries_.end() && old->key < key) merged.push_back(*old++);
    const Slot* chosen = old != entries_.end() && old->key == key ? &*old++ : &*it;
    for (; it != pending_.end() && it->key == key; ++it) {
      if (it->single) chosen = &*it;
    }
    merged.push_back(*chosen);
  }
  merged.insert(merged.end(), old, entries_.end());
  entries_ = std::move(merged);
  pending_.clear();
}

std::size_t CFixedHostList::Count() const {
  Settle();
  return entries_.size();
}

FixedHostEntry CFixedHostList::EntryOf(const Slot& slot) const {
  return FixedHostEntry{slot.address, names_[slot.name], slot.down, slot.up};
}

void CFixedHostList::AddRow(std::string_view addressText, const std::string& name, std::uint32_t down,
                            std::uint32_t up) {
  const auto dash = addressText.empty() ? std::string_view::npos : addressText.find('-', 1);
  if (dash == std::string_view::npos) {
    if (const auto address = ParseAddress(addressText)) {
      std::uint32_t index = 0;
      if (!name.empty()) {
        index = static_cast<std::uint32_t>(names_.size());
        names_.push_back(name);
      }
      Put(*address, index, down, up, true);
    }
    return;
  }
  const std::string_view start = addressText.substr(0, dash);
  const std::string_view end = addressText.substr(dash + 1);
  const auto lastDot = start.rfind('.');
  const int first = std::max(BoundedNumber(LastPart(start)), 0);
  const int last = std::min(BoundedNumber(LastPart(end)), 255);
  if (lastDot == std::string_view::npos || first > last) return;
  // Each address is the prefix followed by a number of 0 to 255, which is a dotted address exactly when
  // the prefix with a 0 is one: the prefix is read once, not once per address.
  const auto base = ParseAddress(std::string(start.substr(0, lastDot + 1)) + "0");
  if (!base) return;
  const std::uint32_t prefix = NetToHost32(*base);
  for (int k = first; k <= last; ++k) Put(HostToNet32(prefix | static_cast<std::uint32_t>(k)), 0, down, up, false);
}

std::optional<FixedHostEntry> CFixedHostList::Find(std::uint32_t address) const {
  Settle();
  const std::uint32_t key = AddressOrderKey(address);
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Slot& s, std::uint32_t k) { return s.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return EntryOf(*it);
}

std::vector<std::uint32_t> CFixedHostList::Addresses(std::size_t max) const {
  Settle();
  std::vector<std::uint32_t> out;
  out.reserve(std::min(max, entries_.size()));
  for (std::size_t i = 0; i < entries_.size() && out.size() < max; ++i) out.push_back(entries_[i].address);
  return out;
}

std::vector<FixedHostEntry> CFixedHostList::Entries() const {
  Settle();
  std::vector<FixedHostEntry> out;
  out.reserve(entries_.size());
  for (const Slot& slot : entries_) out.push_back(EntryOf(slot));
  return out;
}

}  // namespace qor
