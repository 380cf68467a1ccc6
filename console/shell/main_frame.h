#pragma once
// The console's main window: menus, toolbar, the status bars the engine writes, the online list, the
// tray icon and the closing question.

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "console/engine/console_interfaces.h"
#include "console/shell/commands.h"

class QAction;
class QLabel;
class QMenu;
class QTableView;

namespace qor {

class CConsoleLock;
class CConsoleSettings;
class CQorMonitorView;
class CServerAddressChanger;
class CShellDialogs;
class IModalRunner;

// What the frame needs from its surroundings.
struct FrameSetup {
  bool offscreen = false;       // print the status lines on standard output
  bool trayAvailable = false;   // show a tray icon; without one minimising never hides the window
  std::string programFolder;    // qormonitor.ini; ends in "/"
  std::string sysroot;          // the autostart entry's root: "/" in the program; ends in "/"
  std::string executablePath;   // what the autostart entry runs
};

class CMainFrame : public QMainWindow, public IConsoleFrame {
  Q_OBJECT
 public:
  static constexpr const char* CLOSE_QUESTION = "如关闭控制台，监视计费器也将被停止。是否确定关闭?";

  // Neither notifier nor dialogs is owned; both outlive the frame.
  CMainFrame(const FrameSetup& setup, IOperatorNotifier& notifier, IModalRunner& dialogs, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Shows the view's online list and reads the engine's state from now on; the view outlives the frame.
  void AttachView(CQorMonitorView* view);
  // Closes without the closing question, also while locked (SIGTERM, SIGINT).
  void CloseWithoutQuestion();

  // The engine's status texts. Offscreen, each change is also one line on standard output.
  void ShowRunningControls(int running) override;
  void SetStatusText(const std::string& text) override;
  void SetCountText(const std::string& text) override;

  // Gives a command its action. A command without one stays greyed whatever its rule says.
  void SetCommandHandler(int id, std::function<void()> handler);
  // The state the enabling rules read, taken now from the engine and the list.
  CommandState ReadCommandState() const;
  // Re-evaluates every command: before a menu shows, when the engine's state or the selection changes.
  void UpdateCommandStates();
  // The action of a command (objectName "cmd<id>"); nullptr for an unknown id.
  QAction* Action(int id) const;
  QMenu* TrayMenu() const { return trayMenu_; }
  QMenu* ContextMenu() const { return contextMenu_; }
  QTableView* OnlineListView() const { return list_; }

  // The tray icon: a click while minimised restores the window maximised; the context click while
  // minimised pops the tray menu at the cursor; anything else does nothing.
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  bool TrayVisible() const;
  // A right click on the online list at pos (viewport coordinates): the context menu, only while
  // unlocked and when the click hits the selected row.
  void OnListContextMenu(const QPoint& pos);

  // Command 57670: the help's index page.
  void OnHelpTopics();
  // Command 32805: the home page in the browser, or a message with its address.
  void OnHomePage();
  // Command 32826: asks, writes the autostart entry, and reports success only when it was written.
  void OnSetAutoStart();
  int AutoStartFlag() const { return autoStartFlag_; }

 signals:
  // The window accepted its close; the program ends.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildCommands();
  void BuildMenus();
  void BuildToolBars();
  void BuildTray();
  QMenu* BuildPopup(const char* title, const std::vector<int>& items, QWidget* parent);
  QLabel* AddStatusLabel(QWidget* bar, int id, const QString& text);
  void ShowFromTray();
  void RegisterOwnHandlers();
  void RegisterViewHandlers();
  // The online list's selected row (single selection); -1 when none.
  int SelectedListRow() const;

  FrameSetup setup_;
  IOperatorNotifier& notifier_;
  IModalRunner& dialogs_;
  std::unique_ptr<CConsoleSettings> settings_;
  std::unique_ptr<CConsoleLock> lock_;
  std::unique_ptr<CShellDialogs> shellDialogs_;
  std::unique_ptr<CServerAddressChanger> addressChanger_;
  CQorMonitorView* view_ = nullptr;
  QTableView* list_ = nullptr;
  std::map<int, QAction*> actions_;
  std::map<int, std::function<void()>> handlers_;
  std::map<int, QLabel*> statusLabels_;
  QMenu* trayMenu_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  int autoStartFlag_ = 0;
  bool closingWithoutQuestion_ = false;
};

}  // namespace qor
