// The view's part of the remote-management service: its start and stop, its settings and remote.txt,
// and what the service asks of the engine (IRemoteHost).
#include "console/engine/qor_monitor_view.h"

#include <openssl/crypto.h>

#include "console/engine/dialog_runner.h"
#include "console/remote/remote_server.h"
#include "console/remote/remote_service_config.h"
#include "platform/system_restarter.h"

namespace qor {

void CQorMonitorView::LoadRemoteServiceSettings() {
  RemoteServiceConfig config{remotePort_, remoteProof_};
  LoadRemoteServiceConfig(programFolder_, config);
  remotePort_ = config.port;
  remoteProof_ = config.proof;
}

void CQorMonitorView::RemoteServerStart() {
  if (remote_->Running()) return;
  if (remote_->Start(remotePort_, remoteProof_)) {
    notifier_.Inform(REMOTE_START_TEXT);
  } else {
    std::string text = REMOTE_START_FAILURE_TEXT;
    text.replace(text.find("%d"), 2, std::to_string(remotePort_));
    notifier_.Notify(text);
  }
  emit StateChanged();
}

void CQorMonitorView::RemoteServerStop() {
  if (!remote_->Running()) return;
  remote_->Stop();
  emit StateChanged();
}

bool CQorMonitorView::RemoteServerRunning() const { return remote_->Running(); }

void CQorMonitorView::RemotePushStatus() { remote_->PushStatus(); }

void CQorMonitorView::OnRemoteServiceSettings() {
  if (dialogs_ == nullptr) return;
  int port = remotePort_;
  std::string password;
  if (!dialogs_->RunRemoteServiceSettings(port, password)) {
    OPENSSL_cleanse(password.data(), password.size());
    return;
  }
  // A new port applies at the next start of the service, a new proof at the next login.
  remotePort_ = port;
  remoteProof_ = MakePasswordProof(password);
  OPENSSL_cleanse(password.data(), password.size());
  // An unwritable file keeps the old one: the new values hold until the console ends.
  SaveRemoteServiceConfig(programFolder_, RemoteServiceConfig{remotePort_, remoteProof_});
}

int CQorMonitorView::RemoteRowCount() const { return model_.RowCount(); }

std::string CQorMonitorView::RemoteRowText(int row, int column) const { return model_.Text(row, column); }

void CQorMonitorView::ApplyRemoteBasicSettings(const RemoteBasicSettings& settings) {
  ApplyRemoteSettings(settings, basic_);
  emit StateChanged();
}

RemoteDrop CQorMonitorView::CheckServerAddresses(const RemoteNicRequest& request, std::string& failure) const {
  failure.clear();
  // Without a changer nothing could change: the request must not stop billing or restart anything.
  if (addressChanger_ == nullptr) return RemoteDrop::AdapterMissing;
  return addressChanger_->CheckAddresses(request, failure);
}

bool CQorMonitorView::ChangeServerAddresses(const RemoteNicRequest& request, std::string& failure) {
  failure.clear();
  return addressChanger_ != nullptr && addressChanger_->ChangeAddresses(request, failure);
}

void CQorMonitorView::RestartComputer() {
  if (restarter_ != nullptr) restarter_->Restart();
}

}  // namespace qor
