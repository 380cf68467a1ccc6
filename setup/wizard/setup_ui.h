#pragma once
// Everything modal that setup and uninstall show goes through this interface: the programs run the
// real dialogs, tests script them by caption.

#include <optional>
#include <string>
#include <vector>

class QDialog;

namespace qor::setup {

class ISetupUi {
 public:
  virtual ~ISetupUi() = default;
  // Runs a page or dialog modally; its result (QDialog::Accepted or Rejected).
  virtual int RunPage(QDialog& dialog) = 0;
  // A refusal, a failure or a warning: a message box with the warning icon and an OK button.
  virtual void Notify(const std::string& text) = 0;
  // Any other message (a notice the operator should keep in mind): the information icon.
  virtual void Inform(const std::string& text) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(const std::string& text) = 0;
  // The folder browser titled title, starting at start (a full path); nothing when cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) = 0;
  // Opens a local file in the desktop's browser.
  virtual void OpenHelp(const std::string& path) = 0;
};

// The administrator's password after the database server refused root without one: a masked field
// "ctl1024" in a dialog "MySQL管理员密码". Nothing when cancelled.
std::optional<std::string> AskAdminPassword(ISetupUi& ui);

// The service calls that were skipped because the root is not the running system, for the final
// message: empty when none, else a line saying so and one line per call.
std::string SkippedServicesText(const std::vector<std::string>& skipped);

// The same calls in the program's log (standard error), one line each.
void LogSkippedServices(const char* program, const std::vector<std::string>& skipped);

// The programs' implementation: exec(), QMessageBox, QFileDialog and QDesktopServices.
class CSetupUi final : public ISetupUi {
 public:
  int RunPage(QDialog& dialog) override;
  void Notify(const std::string& text) override;
  void Inform(const std::string& text) override;
  bool Ask(const std::string& text) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
  void OpenHelp(const std::string& path) override;
};

}  // namespace qor::setup
