// QorLogin's session against the real console login server: CPCServerWnd on 127.0.0.9 with the
// headless engine behind it (qorfiltersim in-process as the driver), a fresh qordb on the private
// server and the portal stand-in on its own thread. The client sends from 127.0.0.1. Both sides run
// on this thread: the server reads through its socket notifier while the test pumps events.
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/access/session_admission.h"
#include "simulator/portal/portal_sim.h"
#include "tests/engine/admission_fixture.h"
#include "tests/login-client/login_rig.h"

namespace qor::test {
namespace {

// The engine as the login server reaches it. A client-login session that ends also leaves the
// server's client list, as the view's EndSession does once it holds the server.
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
    const CSessionRecord* r = view_.Table().RecordOf(address);
    const bool clientLogin = r != nullptr && r->clientLogin != 0;
    const int result = view_.LogoffByIp(address, keepAliveFlag);
    if (clientLogin && !IsOnline(address) && server != nullptr) server->RemoveClient(address);
    return result;
  }
  void AddTimeAndFlow(const std::string& userId, std::int64_t seconds, std::int64_t kilobytes) override {
    view_.AddTimeAndFlow(userId, seconds, kilobytes);
  }
  bool IsOnline(std::uint32_t address) const override { return view_.Table().SlotOf(address) >= 0; }

  CPCServerWnd* server = nullptr;

 private:
  CQorMonitorView& view_;
};

constexpr char CLIENT_ADDRESS[] = "127.0.0.1";

// Whether a datagram waits on fd within timeoutMs.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

class EndToEnd : public AdmissionTest {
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
    // The rig's login port is free on its scripted peer's address; the real server takes it on its own.
    home_.Write("qorport.txt", std::to_string(rig_.settings.LoginPort()));
    rig_.settings.SetServerAddress(lanText_);
    admission_ = std::make_unique<ViewAdmission>(*view_);
    admission_->server = &server_;
    ASSERT_TRUE(server_.Create(home_.Path()));
    server_.Start(Ip(lanText_), *admission_, view_->Store(), portal_, false, "http://127.0.0.1/");
    ASSERT_GE(server_.Socket(), 0);
  }

  void TearDown() override {
    server_.Stop();
    portalSim_.Stop();
    AdmissionTest::TearDown();
  }

  // Lets the server and the session handle what reached them until done holds (or 5 s pass).
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      QCoreApplication::processEvents();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  const std::string lanText_ = "127.0.0.9";
  LoginRig rig_;
  portalsim::CPortalSim portalSim_;
  CPortalClient portal_;
  std::unique_ptr<ViewAdmission> admission_;
  CPCServerWnd server_{clock_};
};

TEST_F(EndToEnd, AliceLogsInKeepsAliveAndLogsOutIntoHistory) {
  AddUser("alice", "u-alice");
  portalsim::PortalAccount account;
  account.userId = "u-alice";
  account.remaintime = "3600";
  account.remaindata = "500";
  portalSim_.SetAccount(account);
  CLoginSession& session = rig_.session;

  // The login: the server admits the client's address through the engine and welcomes it.
  ASSERT_EQ(session.OnLogin("alice", "pw", false), CLoginSession::LoginStart::Started);
  rig_.AwaitReply();
  ASSERT_EQ(session.GetState(), CLoginSession::State::LoggedIn) << testing::PrintToString(rig_.notifier.messages);
  EXPECT_TRUE(rig_.notifier.messages.empty()) << testing::PrintToString(rig_.notifier.messages);
  EXPECT_EQ(session.RemainingTime(), 3600u);
  EXPECT_TRUE(SimAdmitted(CLIENT_ADDRESS));
  EXPECT_EQ(LoginRows(CLIENT_ADDRESS), 1);
  const CSessionRecord* r = view_->Table().RecordOf(Ip(CLIENT_ADDRESS));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->loginName, "alice");
  EXPECT_EQ(r->userId, "u-alice");
  EXPECT_EQ(r->clientLogin, 1u);
  ASSERT_EQ(server_.Clients().size(), 1u);
  EXPECT_EQ(server_.Clients()[0].address, Ip(CLIENT_ADDRESS));

  // Five ticks later the keep-alive renews the server's contact time.
  clock_.Advance(30);
  for (int i = 0; i < 5; ++i) session.OnTimer();
  const auto now = static_cast<std::uint32_t>(clock_.monotonicMs);
  EXPECT_TRUE(PumpUntil([&] { return server_.Clients().size() == 1 && server_.Clients()[0].lastContact == now; }))
      << "no keep-alive reached the server";
  EXPECT_EQ(session.SecondsOnline(), 5u);

  // The logout ends the session once: the driver lets go, the login row goes, one history row stays.
  session.OnDisconnect();
  EXPECT_EQ(session.GetState(), CLoginSession::State::Idle);
  EXPECT_TRUE(PumpUntil([&] { return !SimAdmitted(CLIENT_ADDRESS) && server_.Clients().empty(); }))
      << "the logout did not end the session";
  // The rest of the five logouts find nothing left to end.
  PumpUntil([&] { return !Readable(server_.Socket(), 50); });
  EXPECT_EQ(view_->Table().RecordOf(Ip(CLIENT_ADDRESS)), nullptr);
  EXPECT_EQ(LoginRows(CLIENT_ADDRESS), 0);
  EXPECT_EQ(Scalar("select count(*) from login"), "0");
  EXPECT_EQ(Scalar("select count(*) from history"), "1");
  EXPECT_EQ(Scalar("select concat_ws(',', ipaddr, userid, usetime) from history"),
            std::string(CLIENT_ADDRESS) + ",u-alice,30");
  ExpectConsistent();
}

}  // namespace
}  // namespace qor::test
