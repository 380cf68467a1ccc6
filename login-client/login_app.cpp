#include "login-client/login_app.h"

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include "login-client/arp_guard.h"
#include "login-client/login_adapters.h"
#include "login-client/login_dlg.h"
#include "login-client/login_instance.h"
#include "login-client/login_session.h"
#include "login-client/login_settings.h"
#include "login-client/message_box_notifier.h"

namespace qor {
namespace {

// SIGTERM and SIGHUP reach the loop through a socket pair; the handler only writes one byte.
int g_signalFds[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  if (g_signalFds[0] >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
  }
}

}  // namespace

CLoginApp::CLoginApp(QObject* parent) : QObject(parent) {}

CLoginApp::~CLoginApp() { ExitInstance(); }

bool CLoginApp::InitInstance() {
  const bool offscreen = IsOffscreenPlatform();
  notifier_ = std::make_unique<CMessageBoxNotifier>(offscreen);
  const std::string lockPath = LoginLockPath();
  switch (AcquireLoginInstance(lock_, lockPath)) {
    case LoginInstance::First:
      break;
    case LoginInstance::Second:
      if (offscreen) {
        notifier_->ShowMessage(MSG_ONLY_ONE_CLIENT);
      } else {
        // No loop runs yet, so waiting for the user here blocks nothing.
        QMessageBox::warning(nullptr, QStringLiteral("QorLogin"), QString::fromUtf8(MSG_ONLY_ONE_CLIENT));
      }
      return false;
    case LoginInstance::Unknown:
      std::fprintf(stderr, "QorLogin: cannot lock %s: %s\n", lockPath.c_str(), lock_.Error().c_str());
      break;
  }

  settings_ = std::make_unique<CLoginSettings>(DefaultLoginSettingsPaths());
  settings_->Load();
  adapters_ = std::make_unique<CLoginAdapterSource>();
  arp_ = std::make_unique<CArpGuard>(*adapters_, neighbours_, settings_->Paths().programFolder);
  session_ = std::make_unique<CLoginSession>(*settings_, *arp_, *notifier_, sleeper_);
  dialog_ = std::make_unique<CLoginDlg>(*session_, *settings_, *notifier_);
  notifier_->SetParent(dialog_.get());
  connect(dialog_.get(), &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  connect(qApp, &QGuiApplication::commitDataRequest, this, &CLoginApp::OnEndSession);
  InstallSignalHandlers();
  dialog_->show();
  return true;
}

void CLoginApp::ExitInstance() {
  dialog_.reset();
  session_.reset();
  lock_.Release();
}

void CLoginApp::OnEndSession() {
  if (dialog_) dialog_->OnEndSession();
  QCoreApplication::quit();
}

void CLoginApp::InstallSignalHandlers() {
  if (g_signalFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    [[maybe_unused]] const ssize_t n = ::read(g_signalFds[1], buffer, sizeof buffer);
    OnEndSession();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace qor
