#include "console/shell/qor_monitor_app.h"

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>

#include "console/common/program_folder.h"
#include "console/engine/qor_monitor_view.h"
#include "console/shell/about_dlg.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/exec_dialog_runner.h"
#include "console/shell/main_frame.h"
#include "console/shell/shell_notifier.h"

namespace qor {
namespace {

constexpr const char* kAlreadyRunning = "Qor监视计费器程序已经在运行，不能重复运行!";

// SIGTERM and SIGINT reach the loop through a socket pair: the handler only writes one byte.
int g_signalFds[2] = {-1, -1};

void OnSignal(int) {
  const char b = 1;
  if (g_signalFds[0] >= 0) {
    [[maybe_unused]] ssize_t n = ::write(g_signalFds[0], &b, 1);
  }
}

}  // namespace

CQorMonitorApp::CQorMonitorApp(std::vector<std::string> args, QObject* parent)
    : QObject(parent), args_(std::move(args)) {}

CQorMonitorApp::~CQorMonitorApp() {
  view_.reset();
  frame_.reset();
}

bool CQorMonitorApp::HasAutoStartSwitch(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  return joined.find("-1") != std::string::npos;
}

bool CQorMonitorApp::InitInstance() {
  const bool offscreen = IsOffscreen();
  notifier_ = std::make_unique<CShellNotifier>(offscreen);

  const std::string pidPath = ProgramFolder() + "qormonitor.pid";
  switch (lock_.Acquire(pidPath)) {
    case SingleInstanceLock::Result::Acquired:
      break;
    case SingleInstanceLock::Result::HeldByOther:
      // No loop runs after this, so on a desktop the box is shown and waited for; offscreen the
      // notifier prints the text.
      if (offscreen) {
        notifier_->Notify(kAlreadyRunning);
      } else {
        std::fprintf(stderr, "%s\n", kAlreadyRunning);
        notifier_->Ask(kAlreadyRunning, IOperatorNotifier::Ok);
      }
      return false;
    case SingleInstanceLock::Result::Failed:
      std::fprintf(stderr, "QorMonitor: cannot open %s\n", lock_.Error().c_str());
      return false;
  }

  if (HasAutoStartSwitch(args_)) state_.autoStart = 1;

  // The autostart entry belongs to the real system root.
  const FrameSetup setup{offscreen, !offscreen && QSystemTrayIcon::isSystemTrayAvailable(), ProgramFolder(), "/",
                         QCoreApplication::applicationFilePath().toStdString()};
  dialogs_ = std::make_unique<CExecDialogRunner>();
  frame_ = std::make_unique<CMainFrame>(setup, *notifier_, *dialogs_);
  notifier_->SetParent(frame_.get());
  // With a tray icon the window may be hidden when it closes, so the end of the program cannot wait
  // for the last visible window to close.
  connect(frame_.get(), &CMainFrame::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  view_ = std::make_unique<CQorMonitorView>(state_, *frame_, *notifier_, clock_, sleeper_);
  frame_->AttachView(view_.get());
  InstallSignalHandlers();

  frame_->showMaximized();
  // The view's start-up runs once the frame shows it, inside the loop.
  QTimer::singleShot(0, view_.get(), [this] { view_->OnInitialUpdate(); });
  return true;
}

int CQorMonitorApp::ExitInstance() {
  if (view_) view_->OnDestroy();
  lock_.Release();
  return 0;
}

void CQorMonitorApp::ShowHelpTopic(const std::string& topic) {
  OpenHelpTopic(topic);
}

void CQorMonitorApp::OnAppAbout() {
  CAboutDlg dlg(frame_.get());
  dialogs_->Exec(dlg);
}

void CQorMonitorApp::InstallSignalHandlers() {
  if (g_signalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    [[maybe_unused]] ssize_t n = ::read(g_signalFds[1], buf, sizeof buf);
    if (frame_) frame_->CloseWithoutQuestion();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace qor
