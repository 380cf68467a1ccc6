#pragma once
// QorLogin's application object: one copy per user, the login dialog over its session, and the
// ways the program ends (the dialog closes; the desktop session, SIGTERM or SIGHUP end it with a
// logout).

#include <memory>

#include <QObject>

#include "console/common/clock.h"
#include "platform/neighbour_table.h"
#include "platform/single_instance_lock.h"

namespace qor {

class CArpGuard;
class CLoginDlg;
class CLoginSession;
class CLoginSettings;
class CMessageBoxNotifier;
class CLoginAdapterSource;

class CLoginApp : public QObject {
  Q_OBJECT

 public:
  explicit CLoginApp(QObject* parent = nullptr);
  ~CLoginApp() override;

  // Refuses a second copy ("只能同时运行一个客户端!", false: the program ends with status 1); else
  // reads the settings, builds the session and shows the dialog. The loop quits when the dialog ends.
  bool InitInstance();
  // Destroys the dialog (which logs out) and releases the lock. The program waits for the logout's
  // last repeat (2.5 s at most): its window is gone, but the console must still hear of the logout.
  void ExitInstance();
  // The desktop session or a signal ends the program: logout, then the loop quits.
  void OnEndSession();

 private:
  void InstallSignalHandlers();

  SingleInstanceLock lock_;
  RealSleeper sleeper_;
  CNeighbourTable neighbours_;
  std::unique_ptr<CMessageBoxNotifier> notifier_;
  std::unique_ptr<CLoginSettings> settings_;
  std::unique_ptr<CLoginAdapterSource> adapters_;
  std::unique_ptr<CArpGuard> arp_;
  std::unique_ptr<CLoginSession> session_;
  std::unique_ptr<CLoginDlg> dialog_;
};

}  // namespace qor
