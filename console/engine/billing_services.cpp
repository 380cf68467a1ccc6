// The services billing starts and stops besides the captive ones and the portal client: the UDP
// socket of port 11113, the login server, the portal command listener, and the members through which
// the start, the stop and the timers reach services of later work (DHCP, RADIUS, PPPoE, UPnP,
// remote management, the firewall and port-mapping lists). Until such a service
// exists its start reports false, so the run records nothing to stop, and its other members do nothing.
#include "console/engine/qor_monitor_view.h"

#include <QHostAddress>
#include <QUdpSocket>

#include "console/access/manage_client.h"
#include "console/access/pc_server.h"
#include "console/common/net_text.h"

namespace qor {

bool CQorMonitorView::OpenPlugPlaySocket(std::uint32_t lanAddress) {
  auto* socket = new QUdpSocket(this);
  // Exclusive, as a second console on the port would steal the clients' notices. Qt allows broadcast
  // on every UDP socket, which the plug-and-play notices need.
  if (!socket->bind(QHostAddress(NetToHost32(lanAddress)), PLUGPLAY_PORT, QAbstractSocket::DontShareAddress)) {
    delete socket;
    return false;
  }
  connect(socket, &QUdpSocket::readyRead, this, &CQorMonitorView::OnPlugPlayDatagrams);
  plugPlaySocket_ = socket;
  return true;
}

void CQorMonitorView::ClosePlugPlaySocket() {
  if (plugPlaySocket_ == nullptr) return;
  // The port is free at once; the object goes once the loop is back, since the stop may run inside
  // one of its own handlers.
  plugPlaySocket_->close();
  plugPlaySocket_->deleteLater();
  plugPlaySocket_ = nullptr;
}

void CQorMonitorView::SendArpQuery(std::uint32_t address) {
  if (plugPlaySocket_ == nullptr) return;
  // The login client answers this probe on port 1113; its answer is any traffic at all.
  static constexpr char ARP_QUERY[] = "ARPQUERY";
  plugPlaySocket_->writeDatagram(ARP_QUERY, 8, QHostAddress(NetToHost32(address)), ARP_QUERY_PORT);
}

bool CQorMonitorView::StartLoginServer(const CBillingRun& run) {
  loginServer_->Start(run.lanAddress, *this, store_, *portal_, run.basic.clientAntiProxy != 0, run.basic.portalUrl);
  return true;
}

void CQorMonitorView::StopLoginServer() { loginServer_->Stop(); }

bool CQorMonitorView::StartPortalCommandListener(const CBillingRun& run) {
  portalListener_->Start(run.lanAddress, CManageClientWnd::AllowedPeerFromUrl(run.basic.portalUrl), *this, store_);
  return true;
}

void CQorMonitorView::StopPortalCommandListener() { portalListener_->Stop(); }

// --- services of later work ---------------------------------------------------------------------

bool CQorMonitorView::StartRadiusServer(const CBillingRun&) { return false; }
void CQorMonitorView::StopRadiusServer() {}
void CQorMonitorView::RefreshRadiusSessions() {}
bool CQorMonitorView::StartPppoeServer(const CBillingRun&) { return false; }
void CQorMonitorView::StopPppoeServer() {}
bool CQorMonitorView::RemoteServerRunning() const { return false; }
void CQorMonitorView::StopRemoteServer() {}
void CQorMonitorView::RemotePushStatus() {}
void CQorMonitorView::StartUpnpGateway(const std::string&) {}

}  // namespace qor
