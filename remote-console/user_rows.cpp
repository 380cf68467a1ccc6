#include "remote-console/user_rows.h"

#include <unordered_map>
#include <unordered_set>

#include "console/common/net_text.h"

namespace qor::remote_console {

int CompareUserRows(const CSortItem& a, const CSortItem& b, int key) {
  const int column = key & SORT_KIND_MASK;
  if (column != 0) return CompareListItems(a, b, key);
  const auto ia = ParseAddress(a.text);
  const auto ib = ParseAddress(b.text);
  int result = 0;
  if (ia && ib) {
    const std::uint32_t ha = NetToHost32(*ia);
    const std::uint32_t hb = NetToHost32(*ib);
    result = ha < hb ? -1 : (ha > hb ? 1 : 0);
  } else if (ia || ib) {
    result = ia ? -1 : 1;
  } else {
    result = CompareListItems(a, b, SORT_ASCENDING | 1);
  }
  return (key & SORT_ASCENDING) != 0 ? result : -result;
}

MergeResult MergeStatusPush(std::vector<UserRow>& rows, const StatusPush& push) {
  MergeResult result;
  // The pushed rows by address, the first of a repeated address winning.
  std::unordered_map<std::string_view, const UserRow*> pushed;
  pushed.reserve(push.rows.size());
  for (const auto& row : push.rows) pushed.emplace(row[0], &row);
  // The list as it stood before this push.
  std::unordered_set<std::string> listed;
  listed.reserve(rows.size());
  for (const auto& row : rows) listed.insert(row[0]);

  std::vector<UserRow> kept;
  kept.reserve(push.rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto it = pushed.find(rows[i][0]);
    if (it == pushed.end()) {
      result.removed.push_back(static_cast<int>(i));
      continue;
    }
    UserRow& row = kept.emplace_back(std::move(rows[i]));
    for (std::size_t c = 4; c < REMOTE_ROW_COLUMNS; ++c) row[c] = (*it->second)[c];
    result.updated.push_back(static_cast<int>(kept.size()) - 1);
  }
  for (const auto& row : push.rows) {
    if (!listed.insert(row[0]).second) continue;
    kept.push_back(row);
    ++result.appended;
  }
  rows = std::move(kept);
  return result;
}

}  // namespace qor::remote_console
