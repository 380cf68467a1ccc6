#pragma once
// The remote console's online list as a table model: 8 columns with the console's titles, rows merged
// from each status push, sorted by a column header click.

#include <QAbstractTableModel>

#include <array>
#include <string>
#include <vector>

#include "remote-console/user_rows.h"

namespace qor::remote_console {

class CUserListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int NUM_COLUMNS = static_cast<int>(REMOTE_ROW_COLUMNS);

  explicit CUserListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int RowCount() const { return static_cast<int>(rows_.size()); }
  std::string Text(int row, int column) const;
  const std::vector<UserRow>& Rows() const { return rows_; }
  // The row of an address text, -1 when none.
  int RowOf(const std::string& address) const;

  // Merges one push (see MergeStatusPush), with the model's signals for each change.
  void ApplyPush(const StatusPush& push);
  bool RemoveRow(int row);
  void Clear();
  // Sorts by the key (column, 0x80 ascending) with CompareUserRows, keeping equal rows in order.
  void Sort(int key);

 signals:
  // Around every change of the rows (a push, a removal, a sort, emptying), after the item signals of
  // Qt's own: the frame keeps the operator's selection on its user through them.
  void RowsAboutToChange();
  void RowsChanged();

 private:
  std::vector<UserRow> rows_;
};

}  // namespace qor::remote_console
