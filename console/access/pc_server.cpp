// The login server's socket, client table, keep-alives, logout and expiry sweep. The login request
// itself is in pc_server_login.cpp.
#include "console/access/pc_server.h"

#include <arpa/inet.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "console/access/session_admission.h"
#include "console/common/datagram_batch.h"
#include "console/common/gbk.h"
#include "console/common/portal_url.h"

namespace qor {
namespace {

// Tells an online client's repeated login request from any other of its address.
std::size_t RepeatHash(const LoginRequest& request) {
  return std::hash<std::string>{}(CPCServerWnd::RequestKey(request));
}

}  // namespace

CPCServerWnd::CPCServerWnd(const IClock& clock, QObject* parent) : QObject(parent), clock_(clock) {
  setObjectName(QStringLiteral("QorMonitorPCServerWindow"));
  timer_.setInterval(SWEEP_INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &CPCServerWnd::OnTimer);
  continueTimer_.setSingleShot(true);
  continueTimer_.setInterval(0);
  connect(&continueTimer_, &QTimer::timeout, this, &CPCServerWnd::ServePendingLogins);
}

CPCServerWnd::~CPCServerWnd() {
  // The engine may be gone already: nothing is ended from here.
  pendingLogouts_.clear();
  Stop();
}

bool CPCServerWnd::Create(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  return true;
}

void CPCServerWnd::Destroy() { Stop(); }

void CPCServerWnd::Start(std::uint32_t lanAddress, ISessionAdmission& admission, CMySqlStore& store,
                         CPortalClient& portal, bool sendIp, const std::string& portalUrl) {
  // A start over a running server replaces its socket rather than leaking it; logouts it read still
  // end their sessions.
  EndPendingLogouts();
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
  EndPendingLogouts();
  CloseSocket();
  timer_.stop();
}

void CPCServerWnd::CloseSocket() {
  notifier_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  // Queued requests could be answered on no socket.
  continueTimer_.stop();
  pending_.Clear([](PendingLogin&) {});
  pendingAddresses_.clear();
}

void CPCServerWnd::RemoveClient(std::uint32_t address) {
  if (const auto row = FindRow(address)) clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(*row));
  // Ended by another path: a later session of the address must not be ended by this logout.
  std::erase(pendingLogouts_, address);
}

void CPCServerWnd::OnTimer() {
  if (admission_ == nullptr) return;
  const std::uint64_t now = Now();
  // Refusals no longer of use go, so that neither table holds rows for long.
  budget_.Sweep(now);
  std::erase_if(remembered_, [now](const auto& row) { return row.second.until <= now; });
  std::size_t i = 0;
  while (i < clients_.size()) {
    if (now <= clients_[i].lastContact + CONTACT_TIMEOUT_MS) {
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
  ReadSocket();
  ServePendingLogins();
}

void CPCServerWnd::TakeDatagrams() {
  if (socket_ < 0 || admission_ == nullptr) return;
  ReadSocket();
  if (!pendingLogouts_.empty() || PendingLogins() > 0) ContinueLater();
}

void CPCServerWnd::ContinueLater() {
  if (!continueTimer_.isActive()) continueTimer_.start();
}

void CPCServerWnd::ReadSocket() {
  if (socket_ < 0 || reading_) return;
  if (!batch_) batch_ = std::make_unique<CDatagramBatch>(DATAGRAMS_PER_BATCH, LOGIN_DATAGRAM_MAX_BYTES);
  reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_};
  for (int i = 0; i < BATCHES_PER_WAKEUP && socket_ >= 0; ++i) {
    const std::size_t count = batch_->Receive(socket_);
    if (count == 0) return;
    HandleBatch(count);
    if (count < DATAGRAMS_PER_BATCH) return;  // the queue is empty
  }
}

void CPCServerWnd::HandleBatch(std::size_t count) {
  if (admission_ == nullptr) return;
  const std::uint64_t now = Now();
  // A flood from one host usually fills a batch: its logins are dropped at the cost of a comparison.
  std::uint32_t lastBraked = 0;
  bool anyBraked = false;
  for (std::size_t i = 0; i < count && socket_ >= 0; ++i) {
    if (!batch_->FromIpv4(i)) continue;
    const sockaddr_in& sender = batch_->Sender(i);
    const std::uint32_t address = sender.sin_addr.s_addr;
    const std::span<const std::uint8_t> bytes = batch_->Datagram(i);
    const std::string_view datagram(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (IsKeepAlive(datagram)) {
      HandleKeepAlive(datagram, address);
    } else if (IsLogout(datagram)) {
      TakeLogout(address);
    } else if (!(anyBraked && address == lastBraked)) {
      bool refusal = false;
      if (DropsAt(address, datagram, nullptr, now, refusal)) {
        if (refusal) {
          lastBraked = address;
          anyBraked = true;
        }
        continue;
      }
      SortLogin(datagram, sender, now);
    }
  }
}

void CPCServerWnd::SortLogin(std::string_view datagram, const sockaddr_in& sender, std::uint64_t now) {
  const std::uint32_t address = sender.sin_addr.s_addr;
  auto request = ParseLoginRequest(datagram);
  if (!request) return;  // missing fields or a cut-short digest: no answer, the client resends
  if (AnswerRepeatFromTable(*request, sender, now)) return;
  if (AnswerRemembered(RequestKey(*request), sender, now)) return;
  // One request per address waits; its sender's further ones until its turn are dropped.
  if (pendingAddresses_.count(address) != 0) return;
  const std::uint64_t fingerprint = Fingerprint(address, *request);
  const CRefusalBudget::Lane lane = budget_.Sort(address, fingerprint, now);
  PendingLogin login{sender, std::move(*request), fingerprint};
  if (!pending_.Push(lane, login)) {
    // A suspect that goes on sending stays one: dropped unworked, it would otherwise be a newcomer
    // again 10 s on, and a flood of varied requests would take the queue from everyone else.
    budget_.Unworked(address, lane, fingerprint, now);
    return;
  }
  pendingAddresses_.insert(address);
}

void CPCServerWnd::ServePendingLogins() {
  continueTimer_.stop();
  // Logouts first, whatever the logins' share of the turn: a session that ends late is billed.
  EndPendingLogouts();
  const auto start = std::chrono::steady_clock::now();
  int worked = 0;
  PendingLogin login;
  CRefusalBudget::Lane lane = CRefusalBudget::Lane::Newcomer;
  while (socket_ >= 0 && admission_ != nullptr && worked < LOGINS_PER_TURN && pending_.Pop(login, lane)) {
    const std::uint32_t address = login.sender.sin_addr.s_addr;
    pendingAddresses_.erase(address);
    // What happened while it waited may answer it now at no cost.
    const std::uint64_t now = Now();
    bool refusal = false;
    if (DropsAt(address, {}, &login.request, now, refusal)) continue;
    if (AnswerRepeatFromTable(login.request, login.sender, now)) continue;
    if (AnswerRemembered(RequestKey(login.request), login.sender, now)) continue;
    if (!budget_.Take(lane, login.fingerprint, now)) {
      budget_.Unworked(address, lane, login.fingerprint, now);  // the share of this second is spent
      continue;
    }
    WorkLogin(login.request, login.sender, lane);
    ++worked;
    // Keep-alives and logouts that came meanwhile are handled before the next login's work.
    ReadSocket();
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(LOGIN_WORK_PER_TURN_MS)) break;
  }
  if (socket_ >= 0 && (PendingLogins() > 0 || !pendingLogouts_.empty())) ContinueLater();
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
  const std::uint64_t now = Now();
  // Dropped before any parsing: a flood from one host costs a look-up.
  bool refusal = false;
  if (DropsAt(address, datagram, nullptr, now, refusal)) return;
  const auto request = ParseLoginRequest(datagram);
  if (!request) return;
  if (AnswerRepeatFromTable(*request, sender, now)) return;
  if (AnswerRemembered(RequestKey(*request), sender, now)) return;
  WorkLogin(*request, sender);
}

std::string CPCServerWnd::RequestKey(const LoginRequest& request) {
  std::string key = request.name;
  key.append(reinterpret_cast<const char*>(request.digest.data()), request.digest.size());
  return key;
}

bool CPCServerWnd::AnswerRepeatFromTable(const LoginRequest& request, const sockaddr_in& sender, std::uint64_t now) {
  const std::uint32_t address = sender.sin_addr.s_addr;
  const auto row = FindRow(address);
  if (!row) return false;
  ClientRow& client = clients_[*row];
  if (client.request.empty() || client.request != RequestKey(request)) return false;
  // A row whose session ended elsewhere is left to the whole login, which drops it.
  if (!admission_->IsOnline(address)) return false;
  client.lastContact = now;
  Brake(address, false, RepeatHash(request));
  SendReply(BuildLoginReply(LoginWelcome{}), sender);
  return true;
}

bool CPCServerWnd::AnswerRemembered(const std::string& key, const sockaddr_in& sender, std::uint64_t now) {
  if (remembered_.empty()) return false;
  const auto found = remembered_.find(key);
  if (found == remembered_.end()) return false;
  if (found->second.until <= now) {
    remembered_.erase(found);
    return false;
  }
  Brake(sender.sin_addr.s_addr);
  if (found->second.reply) SendReply(*found->second.reply, sender);
  return true;
}

void CPCServerWnd::Remember(const std::string& key, const std::optional<std::string>& reply, std::uint64_t now) {
  if (remembered_.size() >= REMEMBERED_REFUSALS_MAX && remembered_.count(key) == 0) {
    std::erase_if(remembered_, [now](const auto& row) { return row.second.until <= now; });
    if (remembered_.size() >= REMEMBERED_REFUSALS_MAX) remembered_.clear();
  }
  remembered_[key] = Remembered{reply, now + REMEMBERED_REFUSAL_MS};
}

void CPCServerWnd::WorkLogin(const LoginRequest& request, const sockaddr_in& sender,
                             std::optional<CRefusalBudget::Lane> lane) {
  const std::uint32_t address = sender.sin_addr.s_addr;
  bool remember = false;
  const auto reply = AnswerLogin(request, address, remember);
  // Whatever did not log in brakes its sender: each refusal, and a request the portal did not answer
  // (the client sends again after 2 s, past the brake).
  if (!reply || !ParseLoginReply(*reply).success) {
    if (lane) {
      budget_.Refused(address, *lane, Now());
    } else {
      Brake(address);
    }
  }
  if (remember) Remember(RequestKey(request), reply, Now());
  if (reply) SendReply(*reply, sender);
}

void CPCServerWnd::SendReply(const std::string& reply, const sockaddr_in& sender) {
  if (socket_ < 0) return;
  ::sendto(socket_, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender),
           sizeof sender);
}

bool CPCServerWnd::Braked(std::uint32_t address) const { return budget_.Braked(address, Now()); }

bool CPCServerWnd::DropsAt(std::uint32_t address, std::string_view datagram, const LoginRequest* request,
                           std::uint64_t now, bool& refusal) const {
  const CRefusalBudget::Row* row = budget_.Find(address);
  if (row == nullptr || now >= row->at + REFUSAL_BRAKE_MS) return false;
  refusal = row->refusal;
  if (refusal) return true;
  if (request != nullptr) return RepeatHash(*request) == row->repeat;
  const auto parsed = ParseLoginRequest(datagram);
  return parsed && RepeatHash(*parsed) == row->repeat;
}

void CPCServerWnd::Brake(std::uint32_t address, bool refusal, std::size_t repeat) {
  budget_.Brake(address, Now(), refusal, repeat);
}

std::uint64_t CPCServerWnd::Fingerprint(std::uint32_t address, const LoginRequest& request) const {
  return budget_.Fingerprint(address, request.name,
                             std::string_view(reinterpret_cast<const char*>(request.digest.data()), request.digest.size()));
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

void CPCServerWnd::TakeLogout(std::uint32_t address) {
  // The client sends the logout five times; only the first finds the row.
  const auto row = FindRow(address);
  if (!row) return;
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(*row));
  // The guest has left: its bill ends at this read, not when its end gets its turn behind the driver.
  admission_->StopBillingAtLogout(address);
  pendingLogouts_.push_back(address);
}

void CPCServerWnd::EndPendingLogouts() {
  while (!pendingLogouts_.empty() && admission_ != nullptr) {
    const std::uint32_t address = pendingLogouts_.front();
    pendingLogouts_.pop_front();
    admission_->LogoffByIp(address, 0);
    // What came while a slow driver held the end (the engine takes the socket between its exchanges
    // as well) is sorted before the next end.
    ReadSocket();
  }
}

std::optional<std::size_t> CPCServerWnd::FindRow(std::uint32_t address) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].address == address) return i;
  }
  return std::nullopt;
}

std::uint64_t CPCServerWnd::Now() const { return clock_.MonotonicMs(); }

}  // namespace qor
