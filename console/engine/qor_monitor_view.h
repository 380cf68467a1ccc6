#pragma once
// The console's session engine: settings, the session table, the online list and, as they arrive,
// the driver, the database and the services. A QObject, not a widget: the shell displays its model.

#include <QObject>

#include <memory>
#include <optional>
#include <string>

#include "console/common/basic_config.h"
#include "console/common/clock.h"
#include "console/engine/console_interfaces.h"
#include "console/engine/online_list_model.h"
#include "console/engine/session_table.h"

struct DriverAdapter;

namespace qor {

// Shown when the filter driver's device cannot be opened at start-up; the console runs on without it.
inline constexpr const char* DRIVER_OPEN_FAILURE_TEXT = "打开过滤驱动程序失败，监视计费器不能计费!";

class CQorMonitorView : public QObject {
  Q_OBJECT
 public:
  CQorMonitorView(CConsoleAppState& app, IConsoleFrame& frame, IOperatorNotifier& notifier, IClock& clock,
                  ISleeper& sleeper, QObject* parent = nullptr);
  ~CQorMonitorView() override;

  // Start-up, once, when the frame first shows the view.
  void OnInitialUpdate();
  // Shut-down, once, when the frame closes: closes the driver.
  void OnDestroy();
  // Opens the filter driver's device "QorMonitor"; on failure tells the operator and leaves the view
  // without a driver.
  void OpenFilterDriver();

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

  // logintype.txt: the number it holds, nothing when missing or without a number in int range.
  static std::optional<int> ReadLoginType(const std::string& path);

  // --- state ---------------------------------------------------------------------------------------
  const std::string& ProgramFolderPath() const { return programFolder_; }
  bool DriverOpen() const { return driverOpen_ != 0; }
  // The view's open device, null without a driver.
  DriverAdapter* DriverHandle() const { return driver_; }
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

 private:
  CConsoleAppState& app_;
  IConsoleFrame& frame_;
  IOperatorNotifier& notifier_;
  IClock& clock_;
  ISleeper& sleeper_;

  std::string programFolder_;
  DriverAdapter* driver_ = nullptr;
  int driverOpen_ = 0;
  int billingRunning_ = 0;
  BasicConfig basic_;
  DatabaseConfig database_;
  std::unique_ptr<SessionTable> table_;
  COnlineListModel model_;
  bool initialised_ = false;
  bool destroyed_ = false;
};

}  // namespace qor
