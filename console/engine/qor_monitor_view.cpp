#include "console/engine/qor_monitor_view.h"

#include <unistd.h>

#include "console/access/dns_responder.h"
#include "console/dhcp/dhcp_server.h"
#include "console/access/http_redirect.h"
#include "console/access/manage_client.h"
#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/radius/radius_server.h"
#include "console/common/database_config.h"
#include "console/common/program_folder.h"
#include "console/common/settings_file.h"
#include "console/engine/driver_api.h"
#include "console/engine/list_sorter.h"
#include "console/remote/remote_server.h"
#include "console/remote/remote_service_config.h"
#include "console/upnp/upnp_gateway.h"

namespace qor {

CQorMonitorView::CQorMonitorView(CConsoleAppState& app, IConsoleFrame& frame, IOperatorNotifier& notifier,
                                 IClock& clock, ISleeper& sleeper, QObject* parent)
    : QObject(parent),
      app_(app),
      frame_(frame),
      notifier_(notifier),
      clock_(clock),
      sleeper_(sleeper),
      table_(std::make_unique<SessionTable>()),
      model_(this),
      store_(clock, sleeper),
      eventThread_([this](const QByteArray& batch) { OnDriverEvents(batch); }, notifier),
      dns_(std::make_unique<CDnsResponderWnd>()),
      dhcp_(std::make_unique<CDhcpServerWnd>(clock, [this](const std::string& text) { notifier_.Notify(text); })),
      redirect_(std::make_unique<HttpRedirectServer>(clock, [this](const std::string& text) { notifier_.Notify(text); })),
      portal_(std::make_unique<CPortalClient>()),
      loginServer_(std::make_unique<CPCServerWnd>(clock)),
      portalListener_(std::make_unique<CManageClientWnd>()),
      remote_(std::make_unique<CRemoteServer>(*this, clock,
                                              [this](const std::string& text, const std::string& reason) {
                                                if (reason.empty()) {
                                                  notifier_.Notify(text);
                                                } else {
                                                  notifier_.NotifyRepeatable(text, reason);
                                                }
                                              })),
      remoteProof_(DefaultRemoteProof()),
      upnpGateway_(std::make_unique<CUpnpGatewayWnd>(*this, clock)),
      radius_(std::make_unique<CRadiusServerWnd>(clock, [this](const std::string& text) { notifier_.Notify(text); })) {
  upnp_ = upnpGateway_.get();
  driverLink_.budget.SetBetweenPieces([this] { TakeWaitingDatagrams(); });
  for (int id = 1; id <= TIMER_COUNT; ++id) {
    connect(&timers_[static_cast<std::size_t>(id - 1)], &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  connect(&journalTimer_, &QTimer::timeout, this, &CQorMonitorView::WriteJournalAfterStop);
  store_.SetLoginRowHolders([this](const std::string& addressText, const std::string& userId,
                                   const std::string* loginTimeText) {
    return SessionsHoldingLoginRow(addressText, userId, loginTimeText);
  });
  connect(remote_.get(), &CRemoteServer::RunningChanged, this, &CQorMonitorView::StateChanged);
}

CQorMonitorView::~CQorMonitorView() {
  // A view destroyed while billing runs (without OnDestroy) still ends its worker before the event.
  if (run_ != nullptr && run_->eventFd >= 0) {
    eventThread_.Stop();
    ::close(run_->eventFd);
  }
  if (driver_ != nullptr) Dll().DLL_FUNC_11(driver_);
  if (app_.view == this) app_.view = nullptr;
}

void CQorMonitorView::OnInitialUpdate() {
  if (initialised_) return;
  initialised_ = true;

  OpenFilterDriver();

  // The program folder holds every settings file; the visit log defaults to iplog.xls in it.
  programFolder_ = ProgramFolder();
  store_.SetDirectory(programFolder_);
  basic_.visitLogPath = programFolder_ + "iplog.xls";

  // The settings files; a missing file leaves the defaults. A setting that config.txt spoilt runs on
  // its default, and the operator hears of it once.
  BasicConfigFaults configFaults;
  qor::LoadBasicConfig(programFolder_, basic_, &configFaults);
  if (!configFaults.empty()) notifier_.Notify(BasicConfigFaultText(configFaults));
  qor::LoadDatabaseConfig(programFolder_, database_);
  // The rule lists, in the order the console has always read them; a missing file is an empty list.
  LoadUserMacBindings();
  LoadPlugPlayConfig();
  LoadDefaultSites();
  LoadDefaultPorts();

  frame_.ShowRunningControls(billingRunning_);
  LoadRemoteServiceSettings();

  app_.view = this;

  // Only an explicit 0 hands logins to the portal's UDP commands; anything else keeps the queue.
  const auto loginType = ReadLoginType(programFolder_ + "logintype.txt");
  if (loginType && *loginType == 0) app_.loginType = 0;

  // The services that exist so far; they start with billing.
  dns_->Create();
  dhcp_->Create(ParseAddress(basic_.lanAddress).value_or(0), basic_.routerAddress, programFolder_);
  radius_->Create(programFolder_, *this);
  portal_->Create(programFolder_);
  loginServer_->Create(programFolder_);
  upnpGateway_->Create();
  pppoe_->Create(programFolder_);
  if (app_.loginType == 0) portalListener_->Create(programFolder_);

  // "-1" on the command line: billing starts by itself, 8 s after start-up, once the driver is open.
  if (app_.autoStart != 0 && driverOpen_ != 0) {
    sleeper_.Sleep(8000);
    StartStopBilling(1);
  }
  // The frame's commands depend on the driver and the settings just read.
  emit StateChanged();
}

void CQorMonitorView::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // Every session is recorded before the driver and the database close, even when the driver refuses
  // to stop filtering.
  StopBillingAtShutdown();
  journalTimer_.stop();
  // The UPnP device outlives billing; its forwards go while the driver still listens.
  upnpGateway_->ReleaseDriverMappings();
  if (driver_ != nullptr) {
    Dll().DLL_FUNC_11(driver_);
    driver_ = nullptr;
  }
  driverOpen_ = 0;
  if (databaseConnected_ != 0) {
    databaseConnected_ = 0;
    store_.Close();
  }
  dns_->Destroy();
  dhcp_->Destroy();
  radius_->Destroy();
  portal_->Destroy();
  loginServer_->Destroy();
  upnpGateway_->Destroy();
  pppoe_->Destroy();
  if (app_.loginType == 0) portalListener_->Destroy();
  redirect_->RedirectServerStop();
  // No remote command, the adapter command above all, may be served once the console shuts down.
  RemoteServerStop();
}

void CQorMonitorView::OpenFilterDriver() {
  driver_ = Dll().DLL_FUNC_03(DRIVER_DEVICE_NAME);
  if (driver_ != nullptr) {
    driverOpen_ = 1;
    return;
  }
  // Start-up goes on without the driver; billing cannot start until the console is restarted.
  driverOpen_ = 0;
  notifier_.Notify(DRIVER_OPEN_FAILURE_TEXT);
}

bool CQorMonitorView::SaveBasicConfig() {
  if (qor::SaveBasicConfig(programFolder_, basic_)) return true;
  notifier_.Notify("无法保存基本设置文件config.txt，更改只在本次运行中有效!");
  return false;
}

bool CQorMonitorView::SaveDatabaseConfig() {
  if (qor::SaveDatabaseConfig(programFolder_, database_)) return true;
  notifier_.Notify("无法保存数据库设置文件dbconfig.txt，更改只在本次运行中有效!");
  return false;
}

std::optional<int> CQorMonitorView::ReadLoginType(const std::string& path) {
  SettingsReader reader(path, 1024);
  if (!reader.Found()) return std::nullopt;
  return reader.NextInt();
}

int CQorMonitorView::AddSessionSlot(std::unique_ptr<CSessionRecord>& record) {
  return table_->AddSessionSlot(record, model_.RowCount(), basic_.siteLogging != 0);
}

void CQorMonitorView::RemoveSessionSlot(int slot) { table_->RemoveSessionSlot(slot); }

int CQorMonitorView::RenumberListRows() {
  const int rows = model_.RowCount();
  for (int r = 0; r < rows; ++r) {
    if (CSessionRecord* rec = model_.RecordAt(r)) rec->listRow = r;
  }
  return rows;
}

int CQorMonitorView::OnColumnClick(int column) {
  if (column < 0 || column >= COnlineListModel::NUM_COLUMNS) return -1;
  int& ascendingLast = sortDirections_[static_cast<std::size_t>(column)];
  int key = column;
  if (ascendingLast == 0) {
    ascendingLast = 1;
    key = SORT_ASCENDING + column;
  } else {
    ascendingLast = 0;
  }
  CListSorter sorter(model_, column);
  sorter.Sort(key);
  RenumberListRows();
  return key;
}

void CQorMonitorView::SetConsoleLocked(bool locked) {
  const int value = locked ? 1 : 0;
  if (consoleLocked_ == value) return;
  consoleLocked_ = value;
  emit StateChanged();
}

void CQorMonitorView::JoinSessionGroup(CSessionRecord& record) { qor::JoinSessionGroup(*table_, record); }

void CQorMonitorView::ResetSessionTable() { table_->Reset(); }

}  // namespace qor
