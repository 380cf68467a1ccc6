#pragma once
// The dialogs the engine runs. The shell implements this with its modal dialogs; tests script it. One
// method per dialog; each edits the values it is given and returns true when the operator confirmed.

#include <string>
#include <vector>

#include "console/common/basic_config.h"

namespace qor {

// What the basic settings dialog edits.
struct BasicSettingsDialogValues {
  bool billingRunning = false;   // while billing runs the dialog refuses changes
  BasicConfig config;            // every value of config.txt; its idleTimeout is not shown
  int idleMinutes = 15;          // the idle time-out as the dialog shows it, minutes
  std::vector<std::string> wanList;  // wanif.txt's lines ("name->description[,adsl]"), UTF-8
};

// What the database settings dialog edits.
struct DatabaseSettingsDialogValues {
  bool billingRunning = false;   // while billing runs the dialog refuses changes
  DatabaseConfig config;         // host, port, user, password, database name
};

class IDialogRunner {
 public:
  virtual ~IDialogRunner() = default;
  // The URL-log extensions dialog (CUrlLogExtDlg): text holds the list as read from logext.txt (UTF-8,
  // CR LF between lines) and, on OK, the edited list.
  virtual bool RunUrlLogExtensions(std::string& text) = 0;
  // The basic settings dialog (CBasicSettingsDlg), which checks its values with CheckBasicSettings on
  // OK. Without a dialog (this default) the command changes nothing.
  virtual bool RunBasicSettings(BasicSettingsDialogValues& values) {
    (void)values;
    return false;
  }
  // The database settings dialog (CMySqlSettingsDlg). Without a dialog (this default) the command
  // changes nothing.
  virtual bool RunDatabaseSettings(DatabaseSettingsDialogValues& values) {
    (void)values;
    return false;
  }
};

}  // namespace qor
