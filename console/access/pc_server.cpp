// The login server's socket, client table, keep-alives, logout and expiry sweep. The login request
// itself is in pc_server_login.cpp.
#include "console/access/pc_server.h"

#include <arpa/inet.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "console/access/session_admission.h"
#include "console/common/datagram_batch.h"
#include "console/common/gbk.h"
#include "console/common/portal_url.h"

namespace qor {

CPCServerWnd::CPCServerWnd(const IClock& clock, QObject* parent) : QObject(parent), clock_(clock) {
  setObjectName(QStringLiteral("QorMonitorPCServerWindow"));
  timer_.setInterval(SWEEP_INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &CPCServerWnd::OnTimer);
}

CPCServerWnd::~CPCServerWnd() { Stop(); }

bool CPCServerWnd::Create(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  return true;
}

void CPCServerWnd::Destroy() { Stop(); }

void CPCServerWnd::Start(std::uint32_t lanAddress, ISessionAdmission& admission, CMySqlStore& store,
                         CPortalClient& portal, bool sendIp, const std::string& portalUrl) {
  // A start over a running server replaces its socket rather than leaking it.
  CloseSocket();
  if (lanAddress != 0) {
    clients_.clear();
    lanAddress_ = lanAddress;
    admission_ = &admission;
    store_ = &store;
    portal_ = &portal;
    sendIp_ = sendIp;
    timer_.start();
    portalHost_ = PortalHostForLoginReply(portalUrl, lanAddress);
  }
  port_ = ReadLoginPort(folder_);
  // Without a LAN address the socket would listen on every interface, the WAN side included.
  if (lanAddress_ == 0) return;

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = lanAddress_;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  // Beyond the system's limit for sockets (net.core.rmem_max) only with CAP_NET_ADMIN, which the
  // console has as root; otherwise the largest queue the limit allows.
  const int queueBytes = RECEIVE_QUEUE_BYTES;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queueBytes, sizeof queueBytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
  }
  socket_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReceiveDatagram(); });
}

void CPCServerWnd::Stop() {
  CloseSocket();
  timer_.stop();
}

void CPCServerWnd::CloseSocket() {
  notifier_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void CPCServerWnd::RemoveClient(std::uint32_t address) {
  if (const auto row = FindRow(address)) clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(*row));
}

void CPCServerWnd::OnTimer() {
  if (admission_ == nullptr) return;
  const std::uint32_t now = Now();
  std::size_t i = 0;
  while (i < clients_.size()) {
    // Unsigned 32-bit difference: a wrap of the tick count between the two readings does not matter.
    if (static_cast<std::uint32_t>(now - clients_[i].lastContact) <= CONTACT_TIMEOUT_MS) {
      ++i;
      continue;
    }
    const std::uint32_t address = clients_[i].address;
    if (admission_->LogoffByIp(address, 1) == 0) {
      ++i;  // the engine keeps the session while the driver still sees it active; asked again next round
      continue;
    }
    // Ending the session already removed the row through RemoveClient, and the next client's row
    // moved to this index; only a row that still holds this address is removed here. The same index
    // is examined again either way.
    if (i < clients_.size() && clients_[i].address == address) {
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void CPCServerWnd::ReceiveDatagram() {
  if (socket_ < 0) return;
  if (!batch_) batch_ = std::make_unique<CDatagramBatch>(DATAGRAMS_PER_BATCH, LOGIN_DATAGRAM_MAX_BYTES);
  for (int i = 0; i < BATCHES_PER_WAKEUP && socket_ >= 0; ++i) {
    const std::size_t count = batch_->Receive(socket_);
    if (count == 0) return;
    HandleBatch(count);
    if (count < DATAGRAMS_PER_BATCH) return;  // the queue is empty
  }
}

void CPCServerWnd::HandleBatch(std::size_t count) {
  // The datagrams kept, and the round of each: how many came before it from the same sender. A login
  // request from a braked sender goes here at the cost of a look-up; a flood from one host usually
  // leaves nothing else, and the rounds cost nothing.
  const std::uint32_t now = Now();
  std::array<std::uint8_t, DATAGRAMS_PER_BATCH> kept{};
  std::array<std::uint8_t, DATAGRAMS_PER_BATCH> round{};
  std::size_t keptCount = 0;
  std::uint32_t lastBraked = 0;
  bool anyBraked = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!batch_->FromIpv4(i)) continue;
    const std::uint32_t address = batch_->Sender(i).sin_addr.s_addr;
    const std::span<const std::uint8_t> bytes = batch_->Datagram(i);
    const std::string_view datagram(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!IsKeepAlive(datagram) && !IsLogout(datagram)) {
      if (anyBraked && address == lastBraked) continue;
      if (BrakedAt(address, now)) {
        lastBraked = address;
        anyBraked = true;
        continue;
      }
    }
    std::uint8_t r = 0;
    for (std::size_t k = 0; k < keptCount; ++k) {
      if (batch_->Sender(kept[k]).sin_addr.s_addr == address) ++r;
    }
    round[keptCount] = r;
    kept[keptCount++] = static_cast<std::uint8_t>(i);
  }
  std::array<std::uint8_t, DATAGRAMS_PER_BATCH> order{};
  for (std::size_t k = 0; k < keptCount; ++k) order[k] = static_cast<std::uint8_t>(k);
  std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keptCount),
                   [&](std::uint8_t a, std::uint8_t b) { return round[a] < round[b]; });
  for (std::size_t k = 0; k < keptCount && socket_ >= 0; ++k) {
    const std::size_t i = kept[order[k]];
    const std::span<const std::uint8_t> datagram = batch_->Datagram(i);
    HandleLoginDatagram(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()),
                        batch_->Sender(i));
  }
}

void CPCServerWnd::HandleLoginDatagram(std::string_view datagram, const sockaddr_in& sender) {
  if (admission_ == nullptr) return;
  const std::uint32_t address = sender.sin_addr.s_addr;
  if (IsKeepAlive(datagram)) {
    HandleKeepAlive(datagram, address);
    return;
  }
  if (IsLogout(datagram)) {
    HandleLogout(address);
    return;
  }
  // Dropped before any parsing: a flood from one host costs a receive and a look-up.
  if (Braked(address)) return;
  const auto request = ParseLoginRequest(datagram);
  if (!request) return;  // missing fields or a cut-short digest: no answer, the client resends
  const auto reply = AnswerLogin(*request, address);
  // Whatever did not log in brakes its sender: each refusal, and a request the portal did not answer
  // (the client sends again after 2 s, past the brake).
  if (!reply || !ParseLoginReply(*reply).success) Brake(address);
  if (!reply || socket_ < 0) return;
  ::sendto(socket_, reply->data(), reply->size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender),
           sizeof sender);
}

bool CPCServerWnd::Braked(std::uint32_t address) const { return BrakedAt(address, Now()); }

bool CPCServerWnd::BrakedAt(std::uint32_t address, std::uint32_t now) const {
  if (brakes_.empty()) return false;
  const auto row = brakes_.find(address);
  // Signed 32-bit difference: a wrap of the tick count within the brake does not matter.
  return row != brakes_.end() && static_cast<std::int32_t>(row->second - now) > 0;
}

void CPCServerWnd::Brake(std::uint32_t address) {
  const std::uint32_t now = Now();
  const std::uint32_t until = now + REFUSAL_BRAKE_MS;
  if (brakes_.size() >= BRAKE_TABLE_SIZE && brakes_.count(address) == 0) {
    // Full: the expired rows go; when every row is still running, the one braked longest ago.
    std::erase_if(brakes_, [now](const auto& row) { return static_cast<std::int32_t>(row.second - now) <= 0; });
    if (brakes_.size() >= BRAKE_TABLE_SIZE) {
      brakes_.erase(std::min_element(brakes_.begin(), brakes_.end(), [](const auto& a, const auto& b) {
        return static_cast<std::int32_t>(a.second - b.second) < 0;
      }));
    }
  }
  brakes_[address] = until;
}

void CPCServerWnd::HandleKeepAlive(std::string_view datagram, std::uint32_t address) {
  const auto row = FindRow(address);
  if (!row) return;
  ClientRow& client = clients_[*row];
  if (!client.loginName.empty()) {
    // The name was remembered as UTF-8 from valid GBK, so its GBK form is exactly the bytes received.
    const auto name = KeepAliveName(datagram);
    if (!name || *name != GbkFromUtf8(client.loginName)) return;
  }
  client.lastContact = Now();
}

void CPCServerWnd::HandleLogout(std::uint32_t address) {
  // The client sends the logout five times; only the first finds the row.
  if (!FindRow(address)) return;
  RemoveClient(address);
  admission_->LogoffByIp(address, 0);
}

std::optional<std::size_t> CPCServerWnd::FindRow(std::uint32_t address) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].address == address) return i;
  }
  return std::nullopt;
}

std::uint32_t CPCServerWnd::Now() const { return static_cast<std::uint32_t>(clock_.MonotonicMs()); }

}  // namespace qor
