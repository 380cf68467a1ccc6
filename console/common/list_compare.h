#pragma once
// Ordering of list rows by the text of one column, as the console's lists show it: plain text in
// code page 936 order, elapsed times "h:m:s", traffic "G,M,K" and rates "M,K".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// The sort key: bits 0-3 the column kind, bit 7 set for ascending order. Kinds 0-3 are text, 4 an
// elapsed time, 5 a traffic total, 6 a rate; 7 to 15 compare equal.
constexpr int SORT_ASCENDING = 0x80;
constexpr int SORT_KIND_MASK = 0x0F;

// One row for the time of one sort: the row's own data and its text in the sort column.
struct CSortItem {
  std::size_t itemData = 0;  // the row's own data; the online list uses the row's index before the sort
  // The text's comparison form: its GBK bytes with single-byte letters in lower case (trail bytes of
  // double-byte characters stay as they are). Built once per sort by MakeSortItem(s).
  std::string text;
};

// An item for one UTF-8 text.
CSortItem MakeSortItem(std::size_t itemData, std::string_view utf8Text);
// Items for utf8Texts[i] with itemData i, the texts converted to GBK in one pass.
std::vector<CSortItem> MakeSortItems(const std::vector<std::string>& utf8Texts);

// -1, 0 or 1: negative when a sorts before b in the key's direction. Only the low byte of key is used.
// Text kinds compare GBK characters one by one, single-byte letters without regard to case, double-byte
// characters as they stand (a byte comparison of the comparison forms gives exactly that order); number kinds read each blank-padded number as atoi does and compare them
// as signed integers, the first that differs deciding.
int CompareListItems(const CSortItem& a, const CSortItem& b, int key);

// Sorts items by key, keeping rows that compare equal in their order.
void SortListItems(std::vector<CSortItem>& items, int key);

}  // namespace qor
