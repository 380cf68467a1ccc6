// Billing's start and stop. The start brings the console up in a fixed order and records in a
// CBillingRun what it brought up; the stop takes exactly that down again, in its own fixed order.
#include "console/engine/qor_monitor_view.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "console/access/dns_responder.h"
#include "console/access/http_redirect.h"
#include "console/access/portal_client.h"
#include "console/common/net_text.h"
#include "console/common/portal_url.h"
#include "console/engine/driver_api.h"

namespace qor {
namespace {

// The driver needs a moment after the bridge-mode request before it filters.
constexpr unsigned BRIDGE_MODE_WAIT_MS = 300;
// The driver's last counts settle before its client table is cleared.
constexpr unsigned CLIENT_TABLE_CLEAR_WAIT_MS = 3000;
constexpr int HOUSEKEEPING_TIMER_MS = 1800000;
// Timer 2's period without ARP probing, seconds.
constexpr int IDLE_ROUND_SECONDS = 5;

// A text that is no address converts to 255.255.255.255, which nothing binds or answers.
constexpr std::uint32_t NO_ADDRESS = 0xFFFFFFFFu;
std::uint32_t AddressOf(const std::string& text) { return ParseAddress(text).value_or(NO_ADDRESS); }

// A period in seconds as timer milliseconds: at least 1 s, at most what a timer holds.
int TimerMs(int seconds) {
  const long long ms = static_cast<long long>(std::max(seconds, 1)) * 1000;
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// A run with the settings it starts with and nothing brought up yet.
std::unique_ptr<CBillingRun> NewBillingRun(const BasicConfig& basic, int loginType) {
  auto run = std::make_unique<CBillingRun>();
  run->basic = basic;
  run->lanAddress = AddressOf(basic.lanAddress);
  run->loginType = loginType;
  run->portalHostForDns = PortalHostForDns(basic.portalUrl, basic.lanAddress);
  run->portalBaseUrl = PortalBaseUrl(basic.portalUrl);
  run->portalHostForListener = PortalHostForListener(basic.portalUrl);
  run->refreshInterval = basic.refreshInterval;
  run->arpProbing = basic.arpProbing != 0;
  run->timer2Seconds = run->arpProbing ? std::max(basic.probeInterval, 1) : IDLE_ROUND_SECONDS;
  return run;
}

}  // namespace

bool CQorMonitorView::BillingPreconditionHolds() const {
  if (driverOpen_ == 0) return false;
  // Every service binds the LAN address and the driver gets it: an address that is none would start
  // a console that serves nobody.
  if (!IsUsableLanAddress(basic_.lanAddress)) {
    notifier_.Notify(LAN_ADDRESS_UNUSABLE_TEXT);
    return false;
  }
  if (basic_.refreshInterval < 1) {
    notifier_.Notify(REFRESH_INTERVAL_UNUSABLE_TEXT);
    return false;
  }
  return true;
}

void CQorMonitorView::StartStopBilling(int start) {
  if (start == 0) {
    StopBilling(false);
    return;
  }
  // A second start would empty the session table under sessions that still have list rows.
  if (run_ != nullptr || !BillingPreconditionHolds()) return;
  StartBilling();
}

void CQorMonitorView::WriteJournalAfterStop() {
  if (run_ != nullptr || store_.WriteJournalWhileClosed() == 1) journalTimer_.stop();
}

void CQorMonitorView::StopBillingAtShutdown() { StopBilling(true); }

bool CQorMonitorView::CanStartBilling() const {
  return consoleLocked_ == 0 && driverOpen_ != 0 && billingRunning_ == 0;
}

bool CQorMonitorView::CanStopBilling() const { return consoleLocked_ == 0 && billingRunning_ != 0; }

void CQorMonitorView::OnStartBilling() {
  if (!CanStartBilling()) return;
  StartStopBilling(1);
}

void CQorMonitorView::OnStopBilling() {
  if (!CanStopBilling()) return;
  if (notifier_.Ask(STOP_BILLING_QUESTION, IOperatorNotifier::YesNo) != IOperatorNotifier::AnswerYes) return;
  StartStopBilling(0);
}

void CQorMonitorView::UpdateRunningControls() { frame_.ShowRunningControls(billingRunning_); }

bool CQorMonitorView::ConnectDatabase(CBillingRun& run) {
  if (database_.host.empty()) return false;
  store_.SetConnection(database_.host, database_.port, database_.user, database_.password, database_.database,
                       static_cast<std::uint32_t>(basic_.accessRules), basic_.bandwidthManagement != 0 ? 1 : 0,
                       static_cast<std::uint32_t>(basic_.discounts), static_cast<std::uint32_t>(basic_.logStore));
  store_.SetLinkObserver(
      [this](bool reachable) {
          if (reachable) {
            notifier_.Inform(DATABASE_BACK_TEXT);
          } else {
            notifier_.Notify(DATABASE_UNREACHABLE_TEXT);
          }
        });
  if (store_.Connect() != 1) {
    notifier_.Notify(DATABASE_CONNECT_FAILURE_TEXT);
    return false;
  }
  databaseConnected_ = 1;
  run.database = true;
  return true;
}

void CQorMonitorView::EndStartEarly(CBillingRun& run) {
  if (run.eventFd >= 0) {
    ::close(run.eventFd);
    run.eventFd = -1;
    run.event = false;
  }
  // A later start connects afresh, never over a connection left open here.
  databaseConnected_ = 0;
  store_.Close();
  run_.reset();
}

void CQorMonitorView::StartBilling() {
  // The connect writes what the journal holds, first.
  journalTimer_.stop();
  // Visits are stored in the database only while they are recorded at all.
  if (basic_.siteLogging == 0) basic_.logStore = 0;
  run_ = NewBillingRun(basic_, app_.loginType);
  CBillingRun& run = *run_;
  if (!ConnectDatabase(run)) {
    EndStartEarly(run);
    return;
  }
  ClearDriverClients();
  ResetSessionTable();
  if (basic_.mode != 0) {
    if (Dll().DLL_FUNC_43(driver_) == 0) {
      EndStartEarly(run);
      return;
    }
    sleeper_.Sleep(BRIDGE_MODE_WAIT_MS);
  }
  if (basic_.urlLogging != 0) {
    // The driver signals queued events on it; the event thread waits on its own duplicate.
    run.eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (run.eventFd < 0) {
      EndStartEarly(run);
      return;
    }
    run.event = true;
  }
  if (Dll().DLL_FUNC_14(driver_, 1, run.eventFd >= 0 ? run.eventFd : 0) == 0) {
    EndStartEarly(run);
    notifier_.Notify(FILTER_START_FAILURE_TEXT);
    return;
  }
  run.filtering = true;
  billingRunning_ = 1;

  if (basic_.siteLogging != 0 && basic_.logStore == 0) run.visitLog = OpenVisitLog();
  SendDriverLists();
  SetViewTimer(TIMER_REFRESH, TimerMs(run.refreshInterval));
  run.timer1 = true;
  if (!run.arpProbing) basic_.probeInterval = IDLE_ROUND_SECONDS;
  SetViewTimer(TIMER_IDLE, TimerMs(run.timer2Seconds));
  run.timer2 = true;
  StartCaptiveServices(run);
  if (basic_.clientIsolation != 0) run.dhcp = StartDhcpServer(run);
  if (basic_.plugPlay != 0) {
    StartPlugPlayAfresh();
    run.timer3 = true;
  }
  portal_->Start(run.portalBaseUrl, basic_.heartbeat != 0, basic_.lanAddress);
  run.portalClient = true;
  if (basic_.radius != 0) run.radius = StartRadiusServer(run);
  SetViewTimer(TIMER_HOUSEKEEPING, HOUSEKEEPING_TIMER_MS);
  run.timer5 = true;
  StartLoginServices(run);
  if (basic_.urlLogging != 0) SendUrlLogExtensionsToDriver();
  UpdateRunningControls();
  emit StateChanged();
}

void CQorMonitorView::SendDriverLists() {
  for (int step = 0; step >= 0;) step = SendDriverListStep(step);
}

int CQorMonitorView::SendDriverListStep(int step) {
  switch (step) {
    case 0:
      // Each refusal is told once per run. Without the record the WAN set-up is not sent.
      ResetDriverNotices();
      return SendDriverConfigRecord() ? 1 : 3;
    case 1: {
      const std::uint32_t gateway = SendWanInterface();
      if (wanReadBack_.due) return 2;
      CheckWanSegment(gateway);
      return 3;
    }
    case 2:
      CheckWanSegment(ReadBackWanInterface());
      return 3;
    case 3:
      SendFreeMacsToDriver();
      return 4;
    case 4:
      SendForbiddenMacsToDriver();
      return 5;
    case 5:
      SendFixedHostsToDriver();
      return 6;
    case 6:
      ApplyFirewallRules(true, false);
      return 7;
    case 7:
      ApplyFirewallRules(false, true);
      return 8;
    case 8:
      ApplyPortMappings();
      return 9;
    case 9:
      if (basic_.defaultOpenSites != 0) SendAllowedSitesToDriver();
      return 10;
    case 10:
      ApplyDefaultPorts();
      return -1;
    default:
      return -1;
  }
}

void CQorMonitorView::StartCaptiveServices(CBillingRun& run) {
  // The DNS responder answers only for the redirect: without web login it never starts.
  if (basic_.webLogin != 0) {
    run.redirect = redirect_->RedirectServerStart(run.lanAddress, basic_.portalUrl);
    if (basic_.dnsTakeover != 0) run.dnsResponder = dns_->Start(run.lanAddress, AddressOf(run.portalHostForDns));
  }
  if (basic_.clientIsolation != 0 || basic_.arpProbing != 0 || basic_.plugPlay != 0) {
    run.plugPlaySocket = OpenPlugPlaySocket(run.lanAddress);
  }
}

void CQorMonitorView::StartLoginServices(CBillingRun& run) {
  if (basic_.urlLogging != 0 && run.eventFd >= 0) run.eventThread = eventThread_.Start(run.eventFd);
  if (run.loginType == 0) run.portalListener = StartPortalCommandListener(run);
  if (basic_.dialUpClient != 0 || basic_.clientAntiProxy != 0) run.loginServer = StartLoginServer(run);
  if (basic_.clientPppoe != 0) run.pppoe = StartPppoeServer(run);
}

void CQorMonitorView::StopBilling(bool atShutdown) {
  if (run_ == nullptr || billingRunning_ == 0) return;
  if (!StopFilteringInDriver()) {
    if (!atShutdown) {
      // Billing goes on: nothing is stopped and every session keeps running.
      notifier_.Notify(FILTER_STOP_FAILURE_TEXT);
      return;
    }
    // Closing the console must still record every session and end the worker.
    notifier_.Notify(FILTER_STOP_FAILURE_AT_EXIT_TEXT);
  }
  billingRunning_ = 0;
  CBillingRun& run = *run_;
  run.filtering = false;
  if (RemoteServerRunning()) RemoteServerStop();
  if (run.plugPlaySocket) ClosePlugPlaySocket();
  if (run.dhcp) StopDhcpServer();
  if (run.redirect) redirect_->RedirectServerStop();
  if (run.dnsResponder) dns_->Close();
  KillViewTimer(TIMER_REFRESH);
  KillViewTimer(TIMER_IDLE);
  EndAllSessions();
  sleeper_.Sleep(CLIENT_TABLE_CLEAR_WAIT_MS);
  ClearDriverClients();
  if (databaseConnected_ != 0) {
    databaseConnected_ = 0;
    store_.Close();
  }
  lastTotal_ = 0;
  KillViewTimer(TIMER_PLUGPLAY);
  KillViewTimer(TIMER_PLUGPLAY_SETTLE);
  StopServices(run);
  run_.reset();
  // Records that waited out an outage reach the server as soon as it answers, running or not; at
  // shut-down they stay in the journal for the next start.
  if (!atShutdown && store_.JournalPending()) journalTimer_.start(JOURNAL_RETRY_MS);
  UpdateRunningControls();
  emit StateChanged();
}

void CQorMonitorView::StopServices(CBillingRun& run) {
  if (run.portalClient) portal_->Stop();
  if (run.radius) StopRadiusServer();
  if (visitLog_.IsOpen()) visitLog_.Close();
  KillViewTimer(TIMER_HOUSEKEEPING);
  // The worker ends before the event it waits on is closed.
  if (run.eventThread) eventThread_.Stop();
  if (run.eventFd >= 0) {
    ::close(run.eventFd);
    run.eventFd = -1;
  }
  if (run.portalListener) StopPortalCommandListener();
  if (run.loginServer) StopLoginServer();
  if (run.pppoe) StopPppoeServer();
}

}  // namespace qor
