#pragma once
// CRemoteMonitorApp: one QorRemoteMonitor per user, then the frame, the view and its dialogs.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "platform/single_instance_lock.h"
#include "remote-console/remote_monitor_view.h"

namespace qor {
class IModalRunner;
}

namespace qor::remote_console {

class CMainFrame;
class CRemoteDialogs;

inline constexpr const char* ONLY_ONE_TEXT = "只能同时运行一个远程监视计费器!";

// $XDG_RUNTIME_DIR/QorRemoteMonitor.lock; without that folder QorRemoteMonitor-<uid>.lock in the
// temporary folder ($TMPDIR, else /tmp).
std::string RemoteMonitorLockPath();

// Message boxes that never block the caller; offscreen, one line each on standard output.
class CRemoteMessageNotifier final : public IRemoteNotifier {
 public:
  explicit CRemoteMessageNotifier(bool offscreen) : offscreen_(offscreen) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  void Notify(const std::string& text) override;

 private:
  bool offscreen_;
  QPointer<QWidget> parent_;
};

class CRemoteMonitorApp : public QObject {
  Q_OBJECT
 public:
  CRemoteMonitorApp();
  ~CRemoteMonitorApp() override;
  // Single instance, frame, view; false when the program must end (a second copy).
  bool InitInstance();
  void ExitInstance();
  CMainFrame* Frame() const { return frame_.get(); }
  CQorMonitorView* View() const { return view_.get(); }

 private:
  SingleInstanceLock lock_;
  std::unique_ptr<CRemoteMessageNotifier> notifier_;
  std::unique_ptr<IModalRunner> runner_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CRemoteDialogs> dialogs_;
  std::unique_ptr<CQorMonitorView> view_;
};

}  // namespace qor::remote_console
