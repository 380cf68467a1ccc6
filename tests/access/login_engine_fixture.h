#pragma once
// The login server and the portal command listener with the headless engine: qorfiltersim in-process
// as the driver, a fresh qordb on the private server, the portal stand-in on its own thread and real
// UDP clients on 127.0.0.x, and a sender of datagrams from forged addresses. Shared by the login
// server's engine tests.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "bench/login_server_load.h"
#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "simulator/portal/portal_sim.h"
#include "tests/access/service_fixture.h"
#include "tests/engine/admission_fixture.h"

namespace qor::test {

// The engine as the services reach it. Ending a client-login session also removes its row from the
// login server, as the view's EndSession does once it holds the server.
class ViewAdmission final : public ISessionAdmission {
 public:
  explicit ViewAdmission(CQorMonitorView& view) : view_(view) {}

  int AdmitSessionFromClientLogin(std::uint32_t address, const std::string& loginName, const std::string& userId,
                                  const std::string& userType, std::uint32_t remainingTime,
                                  std::uint32_t remainingFlow, const std::string& boundMac) override {
    return view_.AdmitSessionFromClientLogin(address, loginName, userId, userType, remainingTime, remainingFlow,
                                             boundMac);
  }
  int AdmitSessionFromManageClient(const std::string& addressText, const std::string& loginName,
                                   const std::string& userId, const std::string& userType,
                                   std::uint32_t remainingTime, std::uint32_t remainingFlow,
                                   const std::string& macText) override {
    return view_.AdmitSessionFromManageClient(addressText, loginName, userId, userType, remainingTime,
                                              remainingFlow, macText);
  }
  int LogoffByIp(std::uint32_t address, int keepAliveFlag) override {
    const bool clientLogin = IsClientLogin(address);
    const int result = view_.LogoffByIp(address, keepAliveFlag);
    if (clientLogin && !IsOnline(address) && server != nullptr) server->RemoveClient(address);
    return result;
  }
  void AddTimeAndFlow(const std::string& userId, std::int64_t seconds, std::int64_t kilobytes) override {
    view_.AddTimeAndFlow(userId, seconds, kilobytes);
  }
  bool IsOnline(std::uint32_t address) const override { return view_.Table().SlotOf(address) >= 0; }

  // A session ended by another path (the operator, a timer, the portal's logout queue).
  void EndSession(std::uint32_t address) {
    const bool clientLogin = IsClientLogin(address);
    view_.EndSession(address);
    if (clientLogin && server != nullptr) server->RemoveClient(address);
  }

  CPCServerWnd* server = nullptr;

 private:
  bool IsClientLogin(std::uint32_t address) const {
    const CSessionRecord* r = view_.Table().RecordOf(address);
    return r != nullptr && r->clientLogin != 0;
  }
  CQorMonitorView& view_;
};

inline std::string Welcome(const std::string& admission) { return std::string("welcome\0", 8) + admission; }

// Login requests from many forged addresses on loopback: one socket bound to any address, the source
// of each datagram set with IP_PKTINFO; the answers to them all arrive on it.
class ForgedSender {
 public:
  ForgedSender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }
  ~ForgedSender() { ::close(fd_); }
  ForgedSender(const ForgedSender&) = delete;
  ForgedSender& operator=(const ForgedSender&) = delete;

  // Sends bytes to address:port (network byte order address) from source.
  bool Send(std::uint32_t source, std::uint32_t address, std::uint16_t port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    return bench::SendFrom(fd_, to, bytes, source);
  }
  // The answers waiting, read and counted.
  int Drain() {
    char buffer[4096];
    int n = 0;
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) ++n;
    return n;
  }

 private:
  int fd_ = -1;
};
inline std::string ClientAddress(int n) { return "127.0.0." + std::to_string(100 + n); }

// Floods lan:port at 50,000 datagrams a second (500 every 10 ms) from forged sources until stop is
// asked: datagram(i) gives the i-th one's source (network byte order) and bytes. Counts what was
// sent, and the answers that came back when answers is given.
template <typename Datagram>
void FloodFromForgedSources(const std::stop_token& stop, std::uint32_t lan, std::uint16_t port, Datagram datagram,
                            std::atomic<long>& sent, std::atomic<int>* answers = nullptr) {
  ForgedSender forged;
  auto paced = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; !stop.stop_requested(); ++i) {
    const auto [source, bytes] = datagram(i);
    if (forged.Send(source, lan, port, bytes)) ++sent;
    if (i % 500 == 499) {
      const int answered = forged.Drain();
      if (answers != nullptr) *answers += answered;
      paced += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(paced);
    }
  }
}

class LoginServerEngineTest : public AdmissionTest {
 protected:
  void SetUp() override {
    AdmissionTest::SetUp();
    if (HasFatalFailure()) return;
    StartBilling();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(portalSim_.Start({}, &error)) << error;
    ASSERT_TRUE(portal_.Create(home_.Path()));
    portal_.SetPort(portalSim_.Port());
    portal_.Start("http://127.0.0.1/", false, lanText_);
    port_ = FreeUdpPort(lanText_);
    home_.Write("qorport.txt", std::to_string(port_));
    admission_ = std::make_unique<ViewAdmission>(*view_);
    admission_->server = &server_;
    ASSERT_TRUE(server_.Create(home_.Path()));
    server_.Start(Ipv4(lanText_), *admission_, view_->Store(), portal_, false, "http://127.0.0.1/");
    ASSERT_GE(server_.Socket(), 0);
  }

  void TearDown() override {
    server_.Stop();
    portalSim_.Stop();
    AdmissionTest::TearDown();
  }

  // An account the portal passes with 3600 s and 500 KB.
  void Account(const std::string& loginName, const std::string& userId) {
    AddUser(loginName, userId);
    portalsim::PortalAccount a;
    a.userId = userId;
    a.remaintime = "3600";
    a.remaindata = "500";
    portalSim_.SetAccount(a);
  }

  std::optional<std::string> Send(const std::string& from, const std::string& bytes, bool expectReply) {
    UdpPeer client(from);
    EXPECT_TRUE(client.SendTo(Ipv4(lanText_), port_, bytes));
    EXPECT_TRUE(WaitReadable(server_.Socket(), 5000));
    server_.ReceiveDatagram();
    auto reply = client.Receive(expectReply ? 5000 : 50);
    if (!reply) return std::nullopt;
    return reply->bytes;
  }

  std::optional<std::string> Login(const std::string& from, const std::string& name) {
    return Send(from, BuildLoginRequest(name, LoginProof(name, "pw"), "00-11-22-33-44-55"), true);
  }

  int HistoryRows(const std::string& addressText) {
    return std::stoi(Scalar("select count(*) from history where ipaddr='" + addressText + "'"));
  }

  // The server on the event loop with the console's clock following real time from now on, so that
  // brakes and budgets run out as they would.
  void FollowRealTime() {
    realBase_ = clock_.monotonicMs;
    realStart_ = std::chrono::steady_clock::now();
  }
  void SyncClock() {
    clock_.monotonicMs = realBase_ + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    std::chrono::steady_clock::now() - realStart_)
                                                                    .count());
  }
  // Runs the loop until done() holds or limit has passed; false on the time-out.
  bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      WaitReadable(server_.Socket(), 1);
      SyncClock();
      QCoreApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
  void ServeFor(std::chrono::milliseconds span) {
    ServeUntil([] { return false; }, span);
  }
  const CPCServerWnd::ClientRow* Row(const std::string& address) const {
    for (const auto& r : server_.Clients()) {
      if (r.address == Ipv4(address)) return &r;
    }
    return nullptr;
  }
  // A login as the login client makes it on the loop: sent, and sent again every 2 s without an
  // answer; the answer and the milliseconds from the first send, or nothing after limit.
  std::optional<std::pair<std::string, double>> LoginOnLoop(const std::string& from, const std::string& name,
                                                            std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    UdpPeer client(from);
    const std::string request = BuildLoginRequest(name, LoginProof(name, "pw"), "00-11-22-33-44-55");
    std::optional<std::string> reply;
    auto lastSend = start - std::chrono::seconds(2);
    const bool answered = ServeUntil(
        [&] {
          if (auto d = client.Receive(0)) reply = d->bytes;
          if (reply) return true;
          if (std::chrono::steady_clock::now() - lastSend >= std::chrono::seconds(2)) {
            lastSend = std::chrono::steady_clock::now();
            EXPECT_TRUE(client.SendTo(Ipv4(lanText_), port_, request));
          }
          return false;
        },
        limit);
    if (!answered) return std::nullopt;
    return std::make_pair(*reply,
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  unsigned PortalChecksOf(const std::string& userId) {
    unsigned n = 0;
    for (const auto& r : portalSim_.Requests()) n += r.raw.find("userid=" + userId + " ") != std::string::npos ? 1 : 0;
    return n;
  }

  const std::string lanText_ = "127.0.0.9";
  std::uint16_t port_ = 0;
  std::uint64_t realBase_ = 0;
  std::chrono::steady_clock::time_point realStart_;
  portalsim::CPortalSim portalSim_;
  CPortalClient portal_;
  std::unique_ptr<ViewAdmission> admission_;
  CPCServerWnd server_{clock_};
};

}  // namespace qor::test
