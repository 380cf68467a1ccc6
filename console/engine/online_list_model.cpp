#include "console/engine/online_list_model.h"

#include <algorithm>

#include "console/engine/refresh_texts.h"

namespace qor {

const std::array<const char*, COnlineListModel::NUM_COLUMNS>& COnlineListModel::HeaderTexts() {
  static const std::array<const char*, NUM_COLUMNS> kHeaders = {
      "IP地址", "用户代码", "用户类型", "开始时刻(y-m-d,h:m:s)",
      "经过时间(h:m:s)", "累计流量(G,M,K)", "下行速率(M,K)", "上行速率(M,K)"};
  return kHeaders;
}

COnlineListModel::COnlineListModel(QObject* parent) : QAbstractTableModel(parent) {}

int COnlineListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowCount();
}

int COnlineListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : NUM_COLUMNS;
}

QVariant COnlineListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= RowCount() || index.column() < 0 ||
      index.column() >= NUM_COLUMNS) {
    return {};
  }
  const Row& r = At(index.row());
  if (role == Qt::DisplayRole) return r.texts[static_cast<std::size_t>(index.column())];
  if (role == RecordRole) return QVariant::fromValue(reinterpret_cast<quintptr>(r.record));
  return {};
}

QVariant COnlineListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < NUM_COLUMNS) {
    return QString::fromUtf8(HeaderTexts()[static_cast<std::size_t>(section)]);
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

int COnlineListModel::AppendRow(const std::array<std::string, NUM_COLUMNS>& texts, CSessionRecord* record) {
  const int row = RowCount();
  if (batchDepth_ == 0) beginInsertRows(QModelIndex(), row, row);
  Row r;
  for (std::size_t c = 0; c < NUM_COLUMNS; ++c) r.texts[c] = QString::fromStdString(texts[c]);
  r.record = record;
  rows_.push_back(std::move(r));
  if (batchDepth_ == 0) endInsertRows();
  return row;
}

bool COnlineListModel::RemoveRow(int row) {
  if (row < 0 || row >= RowCount()) return false;
  if (batchDepth_ == 0) beginRemoveRows(QModelIndex(), row, row);
  if (row == 0) {
    rows_[first_] = Row();
    ++first_;
    if (first_ == rows_.size()) {
      rows_.clear();
      first_ = 0;
    } else if (first_ >= rows_.size() - first_) {
      rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
  } else {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first_ + static_cast<std::size_t>(row)));
  }
  if (batchDepth_ == 0) endRemoveRows();
  return true;
}

bool COnlineListModel::SetText(int row, int column, const std::string& text) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= NUM_COLUMNS) return false;
  QString& cell = At(row).texts[static_cast<std::size_t>(column)];
  const QString value = QString::fromStdString(text);
  At(row).numbers[static_cast<std::size_t>(column)] = NO_NUMBER;
  if (cell == value) return true;
  cell = value;
  if (batchDepth_ > 0) return true;
  const QModelIndex idx = index(row, column);
  emit dataChanged(idx, idx, {Qt::DisplayRole});
  return true;
}

namespace {

// Replaces a cell's text by ASCII text; a text of the same length (the refresh's columns have fixed
// widths) is written over in place, without a new string.
void WriteAscii(QString& cell, std::string_view ascii) {
  if (cell.size() != static_cast<qsizetype>(ascii.size())) {
    cell = QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
    return;
  }
  QChar* out = cell.data();
  for (const char c : ascii) *out++ = QLatin1Char(c);
}

}  // namespace

bool COnlineListModel::SetTextQuietly(int row, int column, std::string_view ascii) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= NUM_COLUMNS) return false;
  Row& r = At(row);
  r.numbers[static_cast<std::size_t>(column)] = NO_NUMBER;
  QString& cell = r.texts[static_cast<std::size_t>(column)];
  // Compared before it is replaced: most cells of a tick keep their text.
  if (cell.size() == static_cast<qsizetype>(ascii.size()) && cell == QLatin1StringView(ascii.data(), ascii.size())) {
    return true;
  }
  WriteAscii(cell, ascii);
  return true;
}

bool COnlineListModel::SetNumberQuietly(int row, int column, std::uint64_t value, NumberFormat format) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= NUM_COLUMNS) return false;
  Row& r = At(row);
  std::uint64_t& shown = r.numbers[static_cast<std::size_t>(column)];
  if (shown == value && value != NO_NUMBER) return true;
  RefreshCellText text;
  format(value, text);
  WriteAscii(r.texts[static_cast<std::size_t>(column)], text.View());
  shown = value;
  return true;
}

void COnlineListModel::ColumnsChanged(int first, int last) {
  if (batchDepth_ > 0 || RowCount() == 0) return;
  first = std::max(first, 0);
  last = std::min(last, NUM_COLUMNS - 1);
  if (first > last) return;
  emit dataChanged(index(0, first), index(RowCount() - 1, last), {Qt::DisplayRole});
}

std::string COnlineListModel::Text(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= NUM_COLUMNS) return {};
  return At(row).texts[static_cast<std::size_t>(column)].toStdString();
}

CSessionRecord* COnlineListModel::RecordAt(int row) const {
  if (row < 0 || row >= RowCount()) return nullptr;
  return At(row).record;
}

int COnlineListModel::RowOf(const CSessionRecord* record) const {
  for (std::size_t i = first_; i < rows_.size(); ++i) {
    if (rows_[i].record == record) return static_cast<int>(i - first_);
  }
  return -1;
}

void COnlineListModel::Reorder(const std::vector<int>& newOrder) {
  const std::size_t n = static_cast<std::size_t>(RowCount());
  if (newOrder.size() != n) return;
  std::vector<int> newRowOf(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const int old = newOrder[i];
    if (old < 0 || static_cast<std::size_t>(old) >= n || newRowOf[static_cast<std::size_t>(old)] >= 0) return;
    newRowOf[static_cast<std::size_t>(old)] = static_cast<int>(i);
  }
  // Inside a batch the views see one reset at its end, which drops persistent indexes anyway.
  const bool signal = batchDepth_ == 0;
  if (signal) emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // In place, one cycle of the permutation at a time: no second table of 2048 rows per sort.
  std::vector<bool> placed(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    Row saved = std::move(rows_[first_ + start]);
    std::size_t to = start;
    for (;;) {
      placed[to] = true;
      const auto from = static_cast<std::size_t>(newOrder[to]);
      if (from == start) break;
      rows_[first_ + to] = std::move(rows_[first_ + from]);
      to = from;
    }
    rows_[first_ + to] = std::move(saved);
  }
  // Selections and current rows follow their sessions: ending "the selected session" must not end
  // whichever session the sort moved into the selected position.
  if (!signal) return;
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& idx : from) to.append(index(newRowOf[static_cast<std::size_t>(idx.row())], idx.column()));
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void COnlineListModel::BeginBatch() {
  if (batchDepth_++ == 0) beginResetModel();
}

void COnlineListModel::EndBatch() {
  if (batchDepth_ == 0) return;
  if (--batchDepth_ == 0) endResetModel();
}

void COnlineListModel::Clear() {
  if (batchDepth_ == 0) beginResetModel();
  rows_.clear();
  first_ = 0;
  if (batchDepth_ == 0) endResetModel();
}

}  // namespace qor
