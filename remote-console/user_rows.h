#pragma once
// The remote console's online list as data: its rows, their order and the merge of each status push.
// Widget-free, so the sorting and the merge are tested without sockets.

#include <array>
#include <string>
#include <vector>

#include "console/common/list_compare.h"
#include "console/common/remote_protocol.h"

namespace qor::remote_console {

// One row: the 8 column texts (UTF-8) as the console pushed them.
using UserRow = StatusPush::Row;

// The order of two rows' items in one column (key: bits 0-3 the column, 0x80 ascending). Column 0
// compares dotted IPv4 addresses as numbers, first octet most significant; a text that is no address
// (a RADIUS station) sorts after every address, as text. Columns 1 to 7 compare as the console's lists
// do (CompareListItems). -1, 0 or 1.
int CompareUserRows(const CSortItem& a, const CSortItem& b, int key);

// What one push did to the list.
struct MergeResult {
  std::vector<int> removed;   // row indexes before the merge, ascending
  std::vector<int> updated;   // row indexes after the removals whose columns 4-7 were set
  int appended = 0;           // rows added at the end
};

// Merges a push into rows: a row whose address the push lacks goes; a row the push holds takes columns
// 4 to 7 from it (1 to 3 stay); an address new to the list is appended at the end in push order. An
// address repeated in the push counts once (its first row).
MergeResult MergeStatusPush(std::vector<UserRow>& rows, const StatusPush& push);

}  // namespace qor::remote_console
