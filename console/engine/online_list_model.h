#pragma once
// The online list: one row per online session, eight text columns and the row's record.

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/common/session_record.h"

namespace qor {

struct RefreshCellText;

class COnlineListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    ColAddress,
    ColLoginName,
    ColUserType,
    ColStartTime,
    ColElapsed,
    ColTraffic,
    ColDownRate,
    ColUpRate,
    NUM_COLUMNS
  };
  // Carries the row's record pointer (as quintptr).
  static constexpr int RecordRole = Qt::UserRole + 1;

  explicit COnlineListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int RowCount() const { return static_cast<int>(rows_.size() - first_); }
  // Adds a row at the end with the given texts (UTF-8) and record; returns its index.
  int AppendRow(const std::array<std::string, NUM_COLUMNS>& texts, CSessionRecord* record);
  // Removes a row; false for a row out of range.
  bool RemoveRow(int row);
  // Sets one cell's text; false out of range.
  bool SetText(int row, int column, const std::string& text);
  // Sets one cell's ASCII text without telling the views, for many cells at once; ColumnsChanged
  // tells them afterwards. False out of range.
  bool SetTextQuietly(int row, int column, std::string_view ascii);
  // Sets one cell from the number it shows, quietly as SetTextQuietly: format writes the number's
  // ASCII text into its buffer, and is called only when the number differs from the one the cell
  // shows (a cell whose text was set otherwise is always written). False out of range.
  using NumberFormat = void (*)(std::uint64_t value, RefreshCellText& out);
  bool SetNumberQuietly(int row, int column, std::uint64_t value, NumberFormat format);
  // One dataChanged for the columns first to last of every row (nothing without rows).
  void ColumnsChanged(int first, int last);
  std::string Text(int row, int column) const;
  CSessionRecord* RecordAt(int row) const;
  // Reorders the rows by the given permutation (newOrder[i] = old row placed at i); nothing when it is
  // not a permutation of the rows. Persistent indexes (selections) follow their rows.
  void Reorder(const std::vector<int>& newOrder);
  // The row of a record, -1 when absent.
  int RowOf(const CSessionRecord* record) const;
  void Clear();
  // Batches many changes into one reset that views see at EndBatch (the list's redraw off and on):
  // rows added, removed, changed or reordered in between send no signals of their own. Batches nest.
  void BeginBatch();
  void EndBatch();

  static const std::array<const char*, NUM_COLUMNS>& HeaderTexts();

 private:
  static constexpr std::uint64_t NO_NUMBER = ~std::uint64_t{0};
  struct Row {
    std::array<QString, NUM_COLUMNS> texts;
    CSessionRecord* record = nullptr;
    // The number each cell shows when SetNumberQuietly wrote it last, else NO_NUMBER.
    std::array<std::uint64_t, NUM_COLUMNS> numbers;
    Row() { numbers.fill(NO_NUMBER); }
  };
  Row& At(int row) { return rows_[first_ + static_cast<std::size_t>(row)]; }
  const Row& At(int row) const { return rows_[first_ + static_cast<std::size_t>(row)]; }
  // Rows are rows_[first_] on: removing row 0 (ending every session takes it each time) only moves
  // first_, and the vector is compacted once as many removed rows as rows remain lie before it.
  std::vector<Row> rows_;
  std::size_t first_ = 0;
  int batchDepth_ = 0;
};

}  // namespace qor
