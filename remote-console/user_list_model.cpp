#include "remote-console/user_list_model.h"

#include <algorithm>

namespace qor::remote_console {
namespace {

// The console's own column titles: the operator reads the same list in both programs.
constexpr std::array<const char*, CUserListModel::NUM_COLUMNS> HEADERS = {
    "IP地址", "用户代码", "用户类型", "开始时刻(y-m-d,h:m:s)",
    "经过时间(h:m:s)", "累计流量(G,M,K)", "下行速率(M,K)", "上行速率(M,K)"};

}  // namespace

CUserListModel::CUserListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CUserListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int CUserListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : NUM_COLUMNS; }

QVariant CUserListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RowCount() || role != Qt::DisplayRole) return {};
  return QString::fromStdString(Text(index.row(), index.column()));
}

QVariant CUserListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= NUM_COLUMNS) return {};
  return QString::fromUtf8(HEADERS[static_cast<std::size_t>(section)]);
}

std::string CUserListModel::Text(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= NUM_COLUMNS) return {};
  return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

int CUserListModel::RowOf(const std::string& address) const {
  for (int r = 0; r < RowCount(); ++r) {
    if (rows_[static_cast<std::size_t>(r)][0] == address) return r;
  }
  return -1;
}

void CUserListModel::ApplyPush(const StatusPush& push) {
  std::vector<UserRow> rows = rows_;
  const MergeResult change = MergeStatusPush(rows, push);
  emit RowsAboutToChange();
  // Removals from the last, so that each index still names its row; runs of rows go in one signal.
  for (auto it = change.removed.rbegin(); it != change.removed.rend();) {
    int last = *it;
    int first = last;
    while (++it != change.removed.rend() && *it == first - 1) --first;
    beginRemoveRows(QModelIndex(), first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
  }
  const int kept = RowCount();
  for (int r = 0; r < kept; ++r) rows_[static_cast<std::size_t>(r)] = std::move(rows[static_cast<std::size_t>(r)]);
  if (kept > 0) emit dataChanged(index(0, 4), index(kept - 1, NUM_COLUMNS - 1));
  if (change.appended > 0) {
    beginInsertRows(QModelIndex(), kept, kept + change.appended - 1);
    for (std::size_t r = static_cast<std::size_t>(kept); r < rows.size(); ++r) rows_.push_back(std::move(rows[r]));
    endInsertRows();
  }
  emit RowsChanged();
}

bool CUserListModel::RemoveRow(int row) {
  if (row < 0 || row >= RowCount()) return false;
  emit RowsAboutToChange();
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  emit RowsChanged();
  return true;
}

void CUserListModel::Clear() {
  if (rows_.empty()) return;
  emit RowsAboutToChange();
  beginResetModel();
  rows_.clear();
  endResetModel();
  emit RowsChanged();
}

void CUserListModel::Sort(int key) {
  const int column = key & SORT_KIND_MASK;
  std::vector<CSortItem> items;
  items.reserve(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    items.push_back(MakeSortItem(r, column < NUM_COLUMNS ? std::string_view(rows_[r][static_cast<std::size_t>(column)])
                                                         : std::string_view()));
  }
  std::stable_sort(items.begin(), items.end(),
                   [key](const CSortItem& a, const CSortItem& b) { return CompareUserRows(a, b, key) < 0; });
  emit RowsAboutToChange();
  emit layoutAboutToBeChanged();
  std::vector<UserRow> sorted;
  sorted.reserve(rows_.size());
  std::vector<int> newRowOf(rows_.size());
  for (const auto& item : items) {
    newRowOf[item.itemData] = static_cast<int>(sorted.size());
    sorted.push_back(std::move(rows_[item.itemData]));
  }
  rows_ = std::move(sorted);
  // The selection follows its rows.
  for (const QModelIndex& old : persistentIndexList()) {
    changePersistentIndex(old, index(newRowOf[static_cast<std::size_t>(old.row())], old.column()));
  }
  emit layoutChanged();
  emit RowsChanged();
}

}  // namespace qor::remote_console
