#pragma once
// The application object: single instance, the automatic-start switch, the window and the help.

#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "console/common/clock.h"
#include "console/engine/console_interfaces.h"
#include "platform/single_instance_lock.h"
#include "platform/system_restarter.h"

namespace qor {

class CExecDialogRunner;
class CMainFrame;
class CQorMonitorView;
class CShellNotifier;

class CQorMonitorApp : public QObject {
  Q_OBJECT
 public:
  explicit CQorMonitorApp(std::vector<std::string> args, QObject* parent = nullptr);
  ~CQorMonitorApp() override;

  // Start-up: the single-instance lock, the "-1" switch, the frame and the view. False ends the
  // program (ExitInstance still runs).
  bool InitInstance();
  // Clean-up after the loop ends or start-up failed: removes qormonitor.pid when this process made it.
  int ExitInstance();
  // Opens a help page of the program folder's help/ folder; reports nothing.
  static void ShowHelpTopic(const std::string& topic);
  // Shows the About box modally.
  void OnAppAbout();

  CConsoleAppState& State() { return state_; }
  CMainFrame* Frame() { return frame_.get(); }
  CQorMonitorView* View() { return view_.get(); }
  // The exit code InitInstance asks for when it fails.
  int FailureCode() const { return failureCode_; }

  // True when the joined command line (argv[0] included) holds "-1".
  static bool HasAutoStartSwitch(const std::vector<std::string>& args);

 private:
  void InstallSignalHandlers();

  std::vector<std::string> args_;
  CConsoleAppState state_;
  SingleInstanceLock lock_;
  RealClock clock_;
  RealSleeper sleeper_;
  // The adapter command restarts the machine through it.
  CSystemRestarter restarter_;
  std::unique_ptr<CShellNotifier> notifier_;
  std::unique_ptr<CExecDialogRunner> dialogs_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CQorMonitorView> view_;
  int failureCode_ = 1;
};

}  // namespace qor
