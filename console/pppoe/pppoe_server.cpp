#include "console/pppoe/pppoe_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QSocketNotifier>

#include "console/access/portal_client.h"
#include "console/access/session_admission.h"
#include "console/common/datagram_batch.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/settings_file.h"
#include "console/common/wipe_on_exit.h"
#include "console/database/mysql_store.h"

namespace qor {
namespace {

// pppoe.txt is four short lines; anything past this is not read.
constexpr std::size_t CONFIG_MAX_BYTES = 4096;

// Whether the received password equals the stored one (UTF-8) in GBK, byte for byte, in time that
// depends on the lengths alone.
bool PasswordMatches(const std::string& received, const std::string& storedUtf8) {
  std::string stored = GbkFromUtf8(storedUtf8);
  WipeOnExit wipe(stored);
  if (stored.size() != received.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    difference |= static_cast<unsigned char>(stored[i] ^ received[i]);
  }
  return difference == 0;
}

std::string DottedOrEmpty(std::uint32_t address) { return address == 0 ? std::string() : AddressText(address); }

std::uint32_t AddressOrZero(const std::string& text) { return ParseAddress(text).value_or(0); }

std::uint64_t MacKey(const std::array<std::uint8_t, 6>& mac) {
  std::uint64_t key = 0;
  for (const std::uint8_t b : mac) key = key << 8 | b;
  return key;
}

}  // namespace

CPppoeServerWnd::CPppoeServerWnd(const IClock& clock, Notice notice, QObject* parent)
    : QObject(parent), clock_(clock), notice_(std::move(notice)) {
  setObjectName(QStringLiteral("QorMonitorPPPOEWindow"));
  sweepTimer_.setInterval(SWEEP_INTERVAL_MS);
  probeTimer_.setInterval(PROBE_INTERVAL_MS);
  probeTimer_.setTimerType(Qt::PreciseTimer);
  continueTimer_.setSingleShot(true);
  continueTimer_.setInterval(0);
  connect(&continueTimer_, &QTimer::timeout, this, [this] { ReceiveDatagram(); });
  connect(&sweepTimer_, &QTimer::timeout, this, [this] { OnTimer(TIMER_SWEEP); });
  connect(&probeTimer_, &QTimer::timeout, this, [this] { OnTimer(TIMER_PROBE); });
}

CPppoeServerWnd::~CPppoeServerWnd() { Stop(); }

bool CPppoeServerWnd::Create(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  LoadConfig();
  return true;
}

void CPppoeServerWnd::Destroy() { Stop(); }

void CPppoeServerWnd::Start(std::uint32_t lanAddress, ISessionAdmission& admission, CMySqlStore& store,
                            CPortalClient& portal) {
  CloseSocket();  // a start over a running service replaces its socket rather than leaking it
  lanAddress_ = lanAddress;
  admission_ = &admission;
  store_ = &store;
  portal_ = &portal;
  if (lanAddress != 0 && settings_.rangeStart == 0) {
    settings_.rangeStart = WithLastOctet(lanAddress, 10);
    // An end already in the LAN's /16 stays.
    const auto* end = reinterpret_cast<const std::uint8_t*>(&settings_.rangeEnd);
    const auto* lan = reinterpret_cast<const std::uint8_t*>(&lanAddress);
    if (end[0] != lan[0] || end[1] != lan[1]) settings_.rangeEnd = WithLastOctet(lanAddress, 250);
  }
  table_.Clear();
  cycleRunning_ = false;
  cursor_ = 0;
  cycleStart_ = 0;
  sweepTimer_.start();
  probeTimer_.start();
  // Without a LAN address the socket would listen on every interface, the WAN side included.
  if (lanAddress == 0) return;

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(PPPOE_RELAY_PORT);
  addr.sin_addr.s_addr = lanAddress;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    if (notice_) notice_(PPPOE_START_FAILURE_TEXT);
    return;
  }
  // A queue that holds a flood's datagrams while a request's database or portal work holds the
  // thread, so that the driver's keep-alives and ended notices behind them are not dropped by the
  // kernel. Beyond net.core.rmem_max only with CAP_NET_ADMIN (the console runs as root); otherwise
  // the largest queue the limit allows.
  const int queueBytes = RECEIVE_QUEUE_BYTES;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queueBytes, sizeof queueBytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
  }
  socket_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReceiveDatagram(); });
}

void CPppoeServerWnd::Stop() {
  sweepTimer_.stop();
  probeTimer_.stop();
  CloseSocket();
}

void CPppoeServerWnd::CloseSocket() {
  continueTimer_.stop();
  pendingRequests_.Clear(
      [](PendingRequest& request) { std::fill(request.bytes.begin(), request.bytes.end(), std::uint8_t{0}); });
  pendingMacs_.clear();
  // A stop ends every session anyway (billing stops before its services).
  endedAddresses_.clear();
  notifier_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

std::uint64_t CPppoeServerWnd::Now() const { return clock_.MonotonicMs(); }

// --- datagrams --------------------------------------------------------------------------------------

void CPppoeServerWnd::ReceiveDatagram() {
  ReadSocket();
  ServePendingRequests();
}

void CPppoeServerWnd::TakeDatagrams() {
  if (socket_ < 0 || admission_ == nullptr) return;
  ReadSocket();
  if ((!endedAddresses_.empty() || pendingRequests_.Size() > 0) && !continueTimer_.isActive()) {
    continueTimer_.start();
  }
}

void CPppoeServerWnd::ReadSocket() {
  if (socket_ < 0 || reading_) return;
  // A slot one byte longer than the longest frame taken, so that a longer datagram shows by its length.
  if (!batch_) batch_ = std::make_unique<CDatagramBatch>(DATAGRAMS_PER_BATCH, PPPOE_MAX_DATAGRAM + 1);
  reading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{reading_};
  for (int b = 0; b < BATCHES_PER_READING && socket_ >= 0; ++b) {
    const std::size_t count = batch_->Receive(socket_);
    for (std::size_t i = 0; i < count; ++i) {
      const std::span<std::uint8_t> bytes = batch_->Datagram(i);
      const sockaddr_in& sender = batch_->Sender(i);
      if (socket_ >= 0 && batch_->FromIpv4(i) && FromRelay(sender.sin_addr.s_addr) &&
          bytes.size() <= PPPOE_MAX_DATAGRAM) {
        const std::uint16_t port = ntohs(sender.sin_port);
        if (port == PPPOE_PORT_KEEPALIVE || port == PPPOE_PORT_ENDED) {
          TakeNotice(bytes, port);
        } else {
          SortRequest(bytes, sender.sin_addr.s_addr, port);
        }
      }
      std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});  // passwords read go
    }
    if (count < DATAGRAMS_PER_BATCH) return;  // the queue is empty
  }
}

void CPppoeServerWnd::SortRequest(std::span<const std::uint8_t> frame, std::uint32_t senderAddress,
                                  std::uint16_t senderPort) {
  if (admission_ == nullptr || frame.size() < PAP_REQUEST_MIN_BYTES) return;
  // Dropped before any other work: a flooding client costs a look-up.
  std::array<std::uint8_t, 6> clientMac{};
  std::copy_n(frame.begin() + 6, clientMac.size(), clientMac.begin());
  const std::uint64_t mac = MacKey(clientMac);
  const std::uint64_t now = Now();
  if (budget_.Braked(mac, now) || pendingMacs_.count(mac) != 0) return;
  PapRequest request;
  if (ParsePapRequest(frame, request) != PapRequestDrop::None) return;
  WipeOnExit wipePassword(request.password);
  if (!request.credentialsValid) {
    HandleDatagram(frame, senderAddress, senderPort);  // a Nak that costs neither the database nor the portal
    return;
  }
  const std::uint64_t fingerprint = budget_.Fingerprint(mac, request.peerId, request.password);
  const CRefusalBudget::Lane lane = budget_.Sort(mac, fingerprint, now);
  // A request that finds its lane full leaves its bytes here, so that a flood costs no allocation.
  sortedRequest_.bytes.assign(frame.begin(), frame.end());
  sortedRequest_.mac = mac;
  sortedRequest_.fingerprint = fingerprint;
  if (!pendingRequests_.Push(lane, sortedRequest_)) {
    std::fill(sortedRequest_.bytes.begin(), sortedRequest_.bytes.end(), std::uint8_t{0});
    budget_.Unworked(mac, lane, fingerprint, now);
    return;
  }
  sortedRequest_ = PendingRequest{};
  pendingMacs_.insert(mac);
}

void CPppoeServerWnd::ServePendingRequests() {
  continueTimer_.stop();
  // The driver's ended notices first, whatever the requests' share of the turn: a session that ends
  // late is billed.
  EndNoticedSessions();
  const auto start = std::chrono::steady_clock::now();
  PendingRequest request;
  CRefusalBudget::Lane lane = CRefusalBudget::Lane::Newcomer;
  while (socket_ >= 0 && pendingRequests_.Pop(request, lane)) {
    pendingMacs_.erase(request.mac);
    const std::uint64_t now = Now();
    bool worked = false;
    // A refusal of the MAC while it waited answers it now at no cost.
    if (!budget_.Braked(request.mac, now)) {
      if (budget_.Take(lane, request.fingerprint, now)) {
        AnswerPapRequest(request.bytes, lane);
        worked = true;
      } else {
        budget_.Unworked(request.mac, lane, request.fingerprint, now);  // the share of this second is spent
      }
    }
    std::fill(request.bytes.begin(), request.bytes.end(), std::uint8_t{0});  // the password goes
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(REQUEST_WORK_PER_TURN_MS)) break;
    if (worked) {
      ReadSocket();  // notices that came while the request was worked
      EndNoticedSessions();
    }
  }
  if (socket_ >= 0 && (pendingRequests_.Size() > 0 || !endedAddresses_.empty())) continueTimer_.start();
}

bool CPppoeServerWnd::FromRelay(std::uint32_t senderAddress) const {
  // A LAN host cannot send from these addresses: the kernel drops what arrives from the network with
  // a local or loopback source.
  return senderAddress == lanAddress_ || senderAddress == htonl(INADDR_LOOPBACK);
}

void CPppoeServerWnd::HandleDatagram(std::span<const std::uint8_t> datagram, std::uint32_t senderAddress,
                                     std::uint16_t senderPort) {
  if (admission_ == nullptr) return;
  // The driver's relay runs on this host.
  if (!FromRelay(senderAddress)) return;
  if (datagram.size() > PPPOE_MAX_DATAGRAM) return;
  if (senderPort == PPPOE_PORT_KEEPALIVE || senderPort == PPPOE_PORT_ENDED) {
    TakeNotice(datagram, senderPort);
    EndNoticedSessions();
    return;
  }
  HandlePapRequest(datagram);
}

void CPppoeServerWnd::TakeNotice(std::span<const std::uint8_t> datagram, std::uint16_t senderPort) {
  if (datagram.size() != 4) return;
  std::uint32_t address = 0;
  std::memcpy(&address, datagram.data(), 4);
  const std::size_t row = table_.FindSession(address);
  if (row == 0) return;
  if (senderPort == PPPOE_PORT_KEEPALIVE) {
    table_.Touch(row - 1, Now());
    return;
  }
  // The row goes at once, so that the engine's end finds nothing to terminate (the driver ended it)
  // and a second notice finds nothing; the session ends at the service's next turn, never inside the
  // engine's work that read the socket.
  table_.Remove(address);
  endedAddresses_.push_back(address);
}

void CPppoeServerWnd::EndNoticedSessions() {
  while (admission_ != nullptr && !endedAddresses_.empty()) {
    const std::uint32_t address = endedAddresses_.front();
    endedAddresses_.pop_front();
    // A session at the address that another path admitted is not the driver's to end.
    if (admission_->IsPppoeSession(address)) admission_->LogoffByIp(address, 0);
  }
}

void CPppoeServerWnd::HandlePapRequest(std::span<const std::uint8_t> frame) { AnswerPapRequest(frame, std::nullopt); }

void CPppoeServerWnd::AnswerPapRequest(std::span<const std::uint8_t> frame, std::optional<CRefusalBudget::Lane> lane) {
  if (admission_ == nullptr) return;
  PapRequest request;
  if (ParsePapRequest(frame, request) != PapRequestDrop::None) return;
  WipeOnExit wipePassword(request.password);
  // Dropped before any database work: a flooding client costs a parse and a look-up.
  if (Braked(request.clientMac)) return;
  const std::string macText = MacText(request.clientMac.data());

  // Until the database has passed the password nothing of the table changes: a flood of requests
  // with made-up MACs and credentials takes no address, and a wrong password neither keeps an online
  // client's session alive nor disturbs it.
  PapAccount account;
  std::string message;
  if (!request.credentialsValid) {
    message = PAP_BAD_CREDENTIALS;
  } else {
    // Whether the portal activates prepaid cards at all is asked once, before the first card needs
    // it; unusable credentials never need one, and are answered as read without the portal.
    if (!portal_->Answered()) portal_->ActivateBatchAccount("", "");
    CheckAccount(request, account, message);
    ReadSocket();  // what came during the database's (and perhaps the portal's) exchanges
  }
  if (!account.passed) {
    Refuse(request.clientMac, lane);
    Send(PPPOE_PORT_REPLY, BuildPapReply(request, 0, false, GbkCut(GbkFromUtf8(message), PAP_MESSAGE_MAX)));
    return;
  }

  // The client's address: the one its MAC holds, else the pool's first free one, which a new client
  // takes only once the portal has passed it (a full pool is answered without asking the portal).
  const std::uint64_t now = Now();
  std::uint32_t address = 0;
  bool dialingAgain = false;
  if (const std::size_t row = table_.FindMac(macText); row != 0) {
    address = table_.At(row - 1).address;
    // A client whose session is online is heard from again only once its new request has passed.
    dialingAgain = admission_->IsPppoeSession(address);
    if (!dialingAgain) table_.Touch(row - 1, now);
  } else {
    address = AllocateIp();
  }
  bool ack = false;
  bool answered = true;
  if (address == 0) {
    message = PAP_NO_ADDRESS;
  } else {
    answered = Admit(account, macText, address, dialingAgain, message, ack);
  }
  if (!ack) {
    Refuse(request.clientMac, lane);
    // Refused, or left unanswered by the portal: the client keeps only an online session's address,
    // so that refused requests never hold the pool.
    GiveBackAddress(macText);
  }
  if (!answered) return;  // the portal did not answer: nothing at all, the client's retry comes back
  if (!ack) {
    const std::size_t row = table_.FindMac(macText);
    address = row == 0 ? 0 : table_.At(row - 1).address;
  }
  Send(PPPOE_PORT_REPLY, BuildPapReply(request, address, ack, GbkCut(GbkFromUtf8(message), PAP_MESSAGE_MAX)));
}

void CPppoeServerWnd::GiveBackAddress(const std::string& macText) {
  const std::size_t row = table_.FindMac(macText);
  if (row == 0) return;
  const std::uint32_t address = table_.At(row - 1).address;
  if (admission_ == nullptr || !admission_->IsPppoeSession(address)) table_.Remove(address);
}

bool CPppoeServerWnd::Braked(const std::array<std::uint8_t, 6>& clientMac) const {
  return budget_.Braked(MacKey(clientMac), Now());
}

void CPppoeServerWnd::Refuse(const std::array<std::uint8_t, 6>& clientMac, std::optional<CRefusalBudget::Lane> lane) {
  if (lane) {
    budget_.Refused(MacKey(clientMac), *lane, Now());
  } else {
    budget_.Brake(MacKey(clientMac), Now());
  }
}

void CPppoeServerWnd::CheckAccount(const PapRequest& request, PapAccount& account, std::string& message) {
  const auto name = Utf8FromGbkStrict(request.peerId);
  if (!name) {
    message = PAP_NO_ACCOUNT;
    return;
  }
  std::string password;
  WipeOnExit wipePassword(password);
  int lookup = store_->LookupUser(*name, password, account.userId, account.userType, nullptr, &account.name);
  if (lookup == 0) {
    // No account of that name (or the database failed): perhaps a prepaid card that the portal turns
    // into an account, when the received password is the card's.
    message = PAP_NO_ACCOUNT;
    if (!portal_->PrepaidActivation()) return;
    std::string card;
    WipeOnExit wipeCard(card);
    if (store_->LookupBatchUser(*name, card) != 1 || !PasswordMatches(request.password, card)) return;
    portal_->ActivateBatchAccount(*name, card);
    lookup = store_->LookupUser(*name, password, account.userId, account.userType, nullptr, &account.name);
    if (lookup == 0) return;
  }
  if (lookup < 0 && !ReplacesOwnSession(request, account.userId)) {
    message = PAP_LOGIN_LIMIT;
    return;
  }
  if (!PasswordMatches(request.password, password)) {
    message = PAP_WRONG_PASSWORD;
    return;
  }
  account.passed = true;
}

bool CPppoeServerWnd::ReplacesOwnSession(const PapRequest& request, const std::string& userId) const {
  const std::size_t row = table_.FindMac(MacText(request.clientMac.data()));
  return row != 0 && !userId.empty() && admission_->PppoeSessionUserId(table_.At(row - 1).address) == userId;
}

bool CPppoeServerWnd::Admit(const PapAccount& account, const std::string& macText,
                            std::uint32_t& address, bool dialingAgain, std::string& message, bool& ack) {
  PortalLoginCheck check;
  check.info = PAP_ACCOUNT_INVALID;
  const int checked = portal_->CheckUserLogin(account.userId, check);
  ReadSocket();  // what came while the portal held the thread
  switch (checked) {
    case 0:
      break;
    case 1:
      return false;
    default:
      message = check.info.empty() ? std::string(PAP_ACCOUNT_INVALID) : check.info;
      return true;
  }
  if (!check.boundMac.empty() && check.boundMac != macText) {
    message = PAP_MAC_MISMATCH;
    return true;
  }
  if (dialingAgain) {
    // The client dialled again, so its old PPPoE session is gone on its side: that session ends as
    // by the driver's ended notice (its history written, no terminate, which could reach the new
    // one), and the new one takes its address.
    table_.Remove(address);
    admission_->LogoffByIp(address, 0);
    table_.Insert(macText, address, Now());
  } else if (table_.FindMac(macText) == 0) {
    // Passed: the new client takes its address now, or the pool's next free one should that one have
    // been taken while the portal answered.
    if (table_.FindSession(address) != 0 || admission_->IsOnline(address)) address = AllocateIp();
    if (address == 0) {
      message = PAP_NO_ADDRESS;
      return true;
    }
    table_.Insert(macText, address, Now());
  }
  // On a pass the portal's info is its message (empty when it gave none); a refusal by the engine
  // carries it.
  message = check.info;
  const int result = admission_->AdmitSessionFromPppoe(address, account.name, account.userId, account.userType,
                                                       check.remainingTime, check.remainingFlow);
  if (result == 0) {
    message = PAP_WELCOME;
    ack = true;
  }
  return true;
}

std::uint32_t CPppoeServerWnd::AllocateIp() const {
  return table_.AllocateIp(settings_.rangeStart, settings_.rangeEnd, lanAddress_, [this](std::uint32_t address) {
    return admission_ != nullptr && admission_->IsOnline(address);
  });
}

int CPppoeServerWnd::TerminateSession(std::uint32_t address) {
  std::erase(endedAddresses_, address);
  if (!table_.Remove(address)) return 0;
  return SendAddress(PPPOE_PORT_ENDED, address) ? 1 : 0;
}

void CPppoeServerWnd::SendProbe(std::uint32_t address) { SendAddress(PPPOE_PORT_PROBE, address); }

bool CPppoeServerWnd::SendAddress(std::uint16_t port, std::uint32_t address) {
  return Send(port, std::string(reinterpret_cast<const char*>(&address), 4));
}

bool CPppoeServerWnd::Send(std::uint16_t port, const std::string& bytes) {
  if (observer_) observer_(port, bytes);
  if (socket_ < 0) return false;
  // Bound to the LAN address, the broadcast leaves through the LAN interface, and the driver's relay
  // on this host receives it as well.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  return ::sendto(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

// --- timers -----------------------------------------------------------------------------------------

void CPppoeServerWnd::OnTimer(int id) {
  const std::uint64_t now = Now();
  if (id == TIMER_SWEEP) {
    if (!cycleRunning_ && !table_.Empty()) {
      cycleRunning_ = true;
      cycleStart_ = now;
      cursor_ = 0;
      SendProbe(table_.Rows()[0].address);
    }
    Sweep(now);
    budget_.Sweep(now);
  } else if (id == TIMER_PROBE && cycleRunning_) {
    ++cursor_;
    if (cursor_ >= table_.Size()) {
      cycleRunning_ = false;
      cursor_ = 0;
      cycleStart_ = 0;
    } else {
      SendProbe(table_.Rows()[cursor_].address);
    }
  }
}

void CPppoeServerWnd::Sweep(std::uint64_t now) {
  // Each silent client: its row goes. When its session is online, the engine ends it (its end then
  // finds no row to terminate) and the driver gets one terminate. A row without a session of this
  // service only goes: its client never got an Ack for the address, which may since have come online
  // another way, and that session is not this service's to end.
  for (const std::uint32_t address : table_.Silent(now)) {
    table_.Remove(address);
    if (admission_ == nullptr || !admission_->IsPppoeSession(address)) continue;
    admission_->LogoffByIp(address, 0);
    SendAddress(PPPOE_PORT_ENDED, address);
  }
}

// --- settings ---------------------------------------------------------------------------------------

std::string CPppoeServerWnd::ConfigPath() const { return folder_ + "pppoe.txt"; }

bool CPppoeServerWnd::LoadConfig() {
  SettingsReader reader(ConfigPath(), CONFIG_MAX_BYTES);
  if (!reader.Found()) return false;
  for (std::uint32_t* value : {&settings_.rangeStart, &settings_.rangeEnd, &settings_.dns1, &settings_.dns2}) {
    const auto word = reader.NextUnsigned();
    if (!word) break;
    *value = PppoeAddressFromKey(*word);
  }
  return true;
}

bool CPppoeServerWnd::SaveConfig() {
  SettingsWriter writer;
  for (const std::uint32_t value : {settings_.rangeStart, settings_.rangeEnd, settings_.dns1, settings_.dns2}) {
    writer.Line(static_cast<long long>(PppoeAddressKey(value)));
  }
  return writer.Commit(ConfigPath());
}

bool CPppoeServerWnd::Configure(std::uint32_t lanAddress,
                                const std::function<bool(PppoeSettingsValues&)>& runDialog) {
  if (settings_.rangeStart == 0) settings_.rangeStart = WithLastOctet(lanAddress, PPPOE_DEFAULT_START_OCTET);
  if (settings_.rangeEnd == 0) settings_.rangeEnd = WithLastOctet(lanAddress, PPPOE_DEFAULT_END_OCTET);
  PppoeSettingsValues values;
  const bool readOnly = socket_ >= 0;
  values.readOnly = readOnly;
  values.lanAddress = lanAddress;
  values.rangeStart = AddressText(settings_.rangeStart);
  values.rangeEnd = AddressText(settings_.rangeEnd);
  values.dns1 = DottedOrEmpty(settings_.dns1);
  values.dns2 = DottedOrEmpty(settings_.dns2);
  // While the service runs the dialog refuses OK; a read-only answer changes nothing either way.
  if (!runDialog || !runDialog(values) || readOnly) return true;
  // The dialog refuses such texts; whatever else hands them in changes nothing either.
  if (!PppoeSettingsRefusal(values).empty()) return true;
  settings_.rangeStart = AddressOrZero(values.rangeStart);
  settings_.rangeEnd = AddressOrZero(values.rangeEnd);
  settings_.dns1 = AddressOrZero(values.dns1);
  settings_.dns2 = AddressOrZero(values.dns2);
  return SaveConfig();
}

}  // namespace qor
