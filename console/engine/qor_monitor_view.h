#pragma once
// The console's session engine: settings, the session table, the online list and, as they arrive,
// the driver, the database and the services. A QObject, not a widget: the shell displays its model.

#include <QObject>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "console/common/basic_config.h"
#include "console/common/clock.h"
#include "console/engine/console_interfaces.h"
#include "console/engine/online_list_model.h"
#include "console/engine/session_table.h"

namespace qor {

class CQorMonitorView : public QObject {
  Q_OBJECT
 public:
  CQorMonitorView(CConsoleAppState& app, IConsoleFrame& frame, IOperatorNotifier& notifier, IClock& clock,
                  ISleeper& sleeper, QObject* parent = nullptr);
  ~CQorMonitorView() override;

  // Start-up, once, when the frame first shows the view.
  void OnInitialUpdate();
  // Shut-down, once, when the frame closes.
  void OnDestroy();

  // --- the session table -------------------------------------------------------------------------
  // Puts an admitted record into the lowest free slot; returns the slot, or -1 when nothing was
  // stored (the record then stays with the caller).
  int AddSessionSlot(std::unique_ptr<CSessionRecord>& record);
  // Deletes the slot's record and history and frees it; nothing for an invalid or free slot. The
  // caller removes the record's list row first.
  void RemoveSessionSlot(int slot);
  // Writes each list row's index into its record; returns the row count.
  int RenumberListRows();
  // The group step of admission for a new record (see JoinSessionGroup in session_table.h).
  void JoinSessionGroup(CSessionRecord& record);
  // Empties the table for a billing start.
  void ResetSessionTable();

  // --- settings files -----------------------------------------------------------------------------
  // Writes config.txt from the view's basic settings. When it cannot be written the operator is told
  // and the values stay changed in memory only; false then.
  bool SaveBasicConfig();
  // Writes dbconfig.txt (password protected) from the view's database settings; a failure as above.
  bool SaveDatabaseConfig();

  // --- the online list ----------------------------------------------------------------------------
  // A click on a column header: the column's first click sorts ascending (key 0x80 + column), the next
  // descending (key column), each column with its own direction; then the rows are renumbered.
  // Returns the key, -1 for a column out of range.
  int OnColumnClick(int column);

  // --- the console lock ----------------------------------------------------------------------------
  // While locked, every command that can change something is refused; billing and services go on.
  bool ConsoleLocked() const { return consoleLocked_ != 0; }
  // Sets or clears the lock; StateChanged follows a change. The lock is never stored: each start of the
  // console begins unlocked.
  void SetConsoleLocked(bool locked);

  // logintype.txt: the number it holds, nothing when missing or without a number in int range.
  static std::optional<int> ReadLoginType(const std::string& path);

  // --- state ---------------------------------------------------------------------------------------
  const std::string& ProgramFolderPath() const { return programFolder_; }
  bool DriverOpen() const { return driverOpen_ != 0; }
  bool BillingRunning() const { return billingRunning_ != 0; }
  BasicConfig& Basic() { return basic_; }
  const BasicConfig& Basic() const { return basic_; }
  DatabaseConfig& Database() { return database_; }
  SessionTable& Table() { return *table_; }
  const SessionTable& Table() const { return *table_; }
  COnlineListModel& OnlineList() { return model_; }
  CConsoleAppState& App() { return app_; }
  IConsoleFrame& Frame() { return frame_; }
  IOperatorNotifier& Notifier() { return notifier_; }
  IClock& Clock() { return clock_; }
  ISleeper& Sleeper() { return sleeper_; }
  bool Initialised() const { return initialised_; }

 signals:
  // The lock, billing or the driver changed: commands re-evaluate their enabling rules.
  void StateChanged();

 private:
  CConsoleAppState& app_;
  IConsoleFrame& frame_;
  IOperatorNotifier& notifier_;
  IClock& clock_;
  ISleeper& sleeper_;

  std::string programFolder_;
  int driverOpen_ = 0;
  int billingRunning_ = 0;
  BasicConfig basic_;
  DatabaseConfig database_;
  std::unique_ptr<SessionTable> table_;
  COnlineListModel model_;
  std::array<int, COnlineListModel::NUM_COLUMNS> sortDirections_{};  // 1 after an ascending sort
  int consoleLocked_ = 0;
  bool initialised_ = false;
  bool destroyed_ = false;
};

}  // namespace qor
