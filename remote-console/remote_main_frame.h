#pragma once
// The remote console's main window: toolbar, menu, the link's dialog bar, the online list with its
// context menu, the tray icon and the closing question.

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>
#include <map>
#include <string>

#include "remote-console/remote_monitor_view.h"

class QAction;
class QLabel;
class QMenu;
class QTableView;

namespace qor::remote_console {

inline constexpr const char* MAIN_WINDOW_TITLE = "QorRemoteMonitor - Qor监视计费器远程控制台";
inline constexpr const char* CLOSE_QUESTION = "是否确定关闭远程控制台?";

class CMainFrame : public QMainWindow, public IRemoteFrame {
  Q_OBJECT
 public:
  // offscreen: the rate and count texts also print one line each; trayAvailable: minimising hides
  // the window into the tray.
  CMainFrame(bool offscreen, bool trayAvailable, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Shows the view's list and enables the commands by its state; the view outlives the frame.
  void AttachView(CQorMonitorView* view);

  void ShowRunningControls(int running) override;
  void SetStatusText(const std::string& text) override;
  void SetCountText(const std::string& text) override;

  // The action of a command id ("cmd<id>"), null for an unknown one.
  QAction* Action(int id) const;
  void UpdateCommandStates();
  QTableView* List() const { return list_; }
  QMenu* ContextMenu() const { return contextMenu_; }
  // The label of a dialog-bar control id, null for an unknown one.
  QLabel* Label(int id) const;
  // The list's selected row, -1 when none or more than one.
  int SelectedRow() const;
  // The address of the user the operator selected, empty when none.
  const std::string& SelectedAddress() const { return selectedAddress_; }
  // A right click on the list at pos (viewport coordinates): the context menu when logged in and the
  // click hits the one selected row.
  void OnListContextMenu(const QPoint& pos);

  // The closing question; Yes closes. Tests replace it.
  std::function<bool(const std::string&)> askYesNo;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QAction* AddAction(int id, const char* text);
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void ShowFromTray();
  // The operator's selection changed: it now names the selected row's user.
  void OnSelectionChanged();
  // After a change of the list's rows: the selection is back on the selected user's row, wherever
  // that row went, and nothing is selected once the user is gone.
  void RestoreSelection();

  bool offscreen_;
  bool trayAvailable_;
  CQorMonitorView* view_ = nullptr;
  QTableView* list_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  std::map<int, QAction*> actions_;
  std::map<int, QLabel*> labels_;
  std::string selectedAddress_;
  // Set while the list's rows change: Qt moves the selection to a neighbouring row when the selected
  // one goes, and that must not count as the operator's choice.
  bool rowsChanging_ = false;
};

}  // namespace qor::remote_console
