#pragma once
// Sorting the online list by a clicked column.

#include <vector>

#include "console/common/list_compare.h"

namespace qor {

class COnlineListModel;

// Lives for one sort. Rows move whole, so each keeps its session record; only the order changes.
class CListSorter {
 public:
  // Reads every row's text in the given column, converting it to GBK once.
  CListSorter(COnlineListModel& list, int column);
  virtual ~CListSorter() = default;
  CListSorter(const CListSorter&) = delete;
  CListSorter& operator=(const CListSorter&) = delete;

  // Stable-sorts the rows by CompareListItems with key (see list_compare.h) and reorders the list.
  void Sort(int key);

 private:
  COnlineListModel& list_;
  int column_;
  std::vector<CSortItem> items_;
};

}  // namespace qor
