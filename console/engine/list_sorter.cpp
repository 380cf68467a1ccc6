#include "console/engine/list_sorter.h"

#include "console/engine/online_list_model.h"

namespace qor {

CListSorter::CListSorter(COnlineListModel& list, int column) : list_(list), column_(column) {
  const int rows = list_.RowCount();
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) texts.push_back(list_.Text(r, column_));
  items_ = MakeSortItems(texts);
}

void CListSorter::Sort(int key) {
  // The up-rate column holds "M,K" rates like the down-rate column; an operator clicking its header
  // expects a sort by rate rather than the unchanged order its own kind would give.
  if (column_ == COnlineListModel::ColUpRate) key = (key & SORT_ASCENDING) | COnlineListModel::ColDownRate;
  SortListItems(items_, key);
  std::vector<int> order;
  order.reserve(items_.size());
  for (const CSortItem& item : items_) order.push_back(static_cast<int>(item.itemData));
  list_.Reorder(order);
}

}  // namespace qor
