#include "remote-console/remote_monitor_app.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include "console/shell/modal_runner.h"
#include "remote-console/remote_dialogs.h"
#include "remote-console/remote_main_frame.h"

namespace qor::remote_console {
namespace {

class CExecRunner final : public IModalRunner {
 public:
  int Exec(QDialog& dialog) override { return dialog.exec(); }
};

bool Offscreen() { return QGuiApplication::platformName() == QStringLiteral("offscreen"); }

}  // namespace

std::string RemoteMonitorLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/QorRemoteMonitor.lock";
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return folder + "/QorRemoteMonitor-" + std::to_string(::getuid()) + ".lock";
}

void CRemoteMessageNotifier::Notify(const std::string& text) {
  if (offscreen_) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return;
  }
  // Not modal for the caller: the box shows and the handler returns. Every message of the remote
  // console is a refusal or a failure.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("QorRemoteMonitor"),
                              QString::fromStdString(text), QMessageBox::Ok, parent_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

CRemoteMonitorApp::CRemoteMonitorApp() = default;

CRemoteMonitorApp::~CRemoteMonitorApp() { ExitInstance(); }

bool CRemoteMonitorApp::InitInstance() {
  const bool offscreen = Offscreen();
  notifier_ = std::make_unique<CRemoteMessageNotifier>(offscreen);
  const std::string lockPath = RemoteMonitorLockPath();
  switch (lock_.Acquire(lockPath)) {
    case SingleInstanceLock::Result::Acquired:
      break;
    case SingleInstanceLock::Result::HeldByOther:
      if (offscreen) {
        notifier_->Notify(ONLY_ONE_TEXT);
      } else {
        // No loop runs yet, so waiting for the user here blocks nothing.
        QMessageBox::warning(nullptr, QStringLiteral("QorRemoteMonitor"), QString::fromUtf8(ONLY_ONE_TEXT));
      }
      return false;
    case SingleInstanceLock::Result::Failed:
      std::fprintf(stderr, "QorRemoteMonitor: cannot lock %s: %s\n", lockPath.c_str(), lock_.Error().c_str());
      break;
  }
  runner_ = std::make_unique<CExecRunner>();
  frame_ = std::make_unique<CMainFrame>(offscreen, !offscreen && QSystemTrayIcon::isSystemTrayAvailable());
  notifier_->SetParent(frame_.get());
  dialogs_ = std::make_unique<CRemoteDialogs>(*runner_, *notifier_, frame_.get());
  view_ = std::make_unique<CQorMonitorView>(*frame_, *notifier_, *dialogs_);
  frame_->AttachView(view_.get());
  view_->OnInitialUpdate();
  frame_->showMaximized();
  return true;
}

void CRemoteMonitorApp::ExitInstance() {
  if (view_) view_->DisconnectRemote();
  view_.reset();
  frame_.reset();
  lock_.Release();
}

}  // namespace qor::remote_console
