#pragma once
// The console's session engine: settings, the session table, the online list and, as they arrive,
// the driver, the database and the services. A QObject, not a widget: the shell displays its model.

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "console/access/session_admission.h"
#include "console/common/basic_config.h"
#include "console/common/clock.h"
#include "console/common/log_limiter.h"
#include "console/database/mysql_store.h"
#include "console/engine/billing_run.h"
#include "console/engine/console_interfaces.h"
#include "console/engine/driver_event_thread.h"
#include "console/engine/driver_link.h"
#include "console/engine/fixed_hosts.h"
#include "console/engine/host_network.h"
#include "console/engine/online_list_model.h"
#include "console/engine/plug_play.h"
#include "console/engine/rule_lists.h"
#include "console/engine/session_table.h"
#include "console/engine/visit_log.h"
#include "console/pppoe/pppoe_server.h"
#include "console/remote/remote_host.h"
#include "console/upnp/upnp_gateway_link.h"
#include "console/upnp/upnp_host.h"

struct DriverAdapter;
struct DriverHostTable;
struct HostActivityTable;
class QUdpSocket;

namespace qor {

// Shown when the filter driver's device cannot be opened at start-up; the console runs on without it.
inline constexpr const char* DRIVER_OPEN_FAILURE_TEXT = "打开过滤驱动程序失败，监视计费器不能计费!";

class IDialogRunner;
class CDnsResponderWnd;
class CDhcpServerWnd;
class CManageClientWnd;
class CPCServerWnd;
class CPortalClient;
class CRemoteServer;
class CUpnpGatewayWnd;
class CRadiusServerWnd;
class HttpRedirectServer;
class ISystemRestarter;

// The operator's messages of billing start and stop, the refresh and the driver network set-up.
inline constexpr const char* DATABASE_CONNECT_FAILURE_TEXT = "连接数据库失败，监视计费器不能启动!";
// Told once when the database stops answering while billing runs, and once when it answers again.
inline constexpr const char* DATABASE_UNREACHABLE_TEXT = "数据库连接中断，计费记录暂存本地，正在自动重新连接!";
inline constexpr const char* DATABASE_BACK_TEXT = "数据库连接已恢复!";
// Told once when the visit log starts refusing records (a full disk); they wait and are written later.
inline constexpr const char* VISIT_LOG_WRITE_FAILURE_TEXT = "访问日志写入失败(磁盘已满?)，记录暂存内存，稍后自动重试!";
inline constexpr const char* FILTER_START_FAILURE_TEXT = "过滤驱动程序不能开始过滤，监视计费器不能启动!";
// A start refused by its settings names the one to mend.
inline constexpr const char* LAN_ADDRESS_UNUSABLE_TEXT =
    "绑定网卡IP地址无效，监视计费器不能启动!\r\n请在基本设置中设置有效的绑定网卡IP地址!";
inline constexpr const char* REFRESH_INTERVAL_UNUSABLE_TEXT =
    "连接状态刷新周期无效，监视计费器不能启动!\r\n请在基本设置中设置1-9秒的刷新周期!";
inline constexpr const char* FILTER_STOP_FAILURE_TEXT = "过滤驱动程序不能停止过滤，监视计费器仍在运行!";
inline constexpr const char* FILTER_STOP_FAILURE_AT_EXIT_TEXT =
    "过滤驱动程序不能停止过滤，所有在线用户仍将被记录后断开!";
inline constexpr const char* STOP_BILLING_QUESTION = "是否确定停止计费服务?";
inline constexpr const char* TABLE_READ_FAILURE_TEXT = "读取过滤驱动程序的数据表失败!";
inline constexpr const char* LAN_MAC_FAILURE_TEXT = "局域网IP地址无效或找不到其网卡的MAC地址，不能设置过滤驱动程序!";
inline constexpr const char* CONFIG_WRITE_FAILURE_TEXT = "向过滤驱动程序写入网络设置失败!";
inline constexpr const char* WAN_FILE_FAILURE_TEXT = "不能读取WAN接口文件wanif.txt，请重新设置WAN接口!";
inline constexpr const char* ADAPTER_FAILURE_TEXT = "找不到局域网或WAN网卡，请检查网络设置!";
inline constexpr const char* WAN_ADDRESS_FAILURE_TEXT = "WAN网卡没有可用的IP地址、网关或网关MAC地址，请检查网络设置!";
inline constexpr const char* WAN_SETTINGS_FAILURE_TEXT = "向过滤驱动程序写入WAN接口设置失败!";
inline constexpr const char* SEGMENT_OVERLAP_TEXT =
    "局域网IP地址与WAN网关IP地址的前两段相同，网段隔离或即插即用功能不能正常运行!";
inline constexpr const char* WAN_LIST_WRITE_FAILURE_TEXT = "无法保存WAN接口文件wanif.txt，更改没有保存!";
inline constexpr const char* LAN_ADDRESS_CHANGED_TEXT = "您已经改变绑定IP地址，DHCP服务属性必须重新设置!";
// A refused or empty translation, or a refused translation-list read, of the plug-and-play service.
inline constexpr const char* PLUGPLAY_DRIVER_FAILURE_TEXT = "即插即用驱动操作失败!";

// The view's timers.
inline constexpr int TIMER_REFRESH = 1;    // the refresh interval: session refresh and periodic work
inline constexpr int TIMER_IDLE = 2;       // 5 s or the probe interval: idle rounds or ARP probes
inline constexpr int TIMER_PLUGPLAY = 3;   // 60 s: plug-and-play
inline constexpr int TIMER_PLUGPLAY_SETTLE = 4;  // 1 s: plug-and-play
inline constexpr int TIMER_HOUSEKEEPING = 5;     // 30 min
inline constexpr int TIMER_COUNT = 5;
// The period of the journal's retry after a stop; the store's pause spaces the actual attempts.
inline constexpr int JOURNAL_RETRY_MS = 1000;
// The UDP port of the ARP and plug-and-play service on the LAN address, and the clients' probe port.
inline constexpr std::uint16_t PLUGPLAY_PORT = 11113;
inline constexpr std::uint16_t ARP_QUERY_PORT = 1113;

class CQorMonitorView : public QObject, public ISessionAdmission, public IRemoteHost, public IUpnpHost {
  Q_OBJECT
 public:
  CQorMonitorView(CConsoleAppState& app, IConsoleFrame& frame, IOperatorNotifier& notifier, IClock& clock,
                  ISleeper& sleeper, QObject* parent = nullptr);
  ~CQorMonitorView() override;

  // Start-up, once, when the frame first shows the view.
  void OnInitialUpdate();
  // Shut-down, once, when the frame closes: closes the driver.
  void OnDestroy();
  // Opens the filter driver's device "QorMonitor"; on failure tells the operator and leaves the view
  // without a driver.
  void OpenFilterDriver();

  // --- the session table -------------------------------------------------------------------------
  // Puts an admitted record into the lowest free slot; returns the slot, or -1 when nothing was
  // stored (the record then stays with the caller).
  int AddSessionSlot(std::unique_ptr<CSessionRecord>& record);
  // Deletes the slot's record and history and frees it; nothing for an invalid or free slot. The
  // caller removes the record's list row first.
  void RemoveSessionSlot(int slot);
  // Writes each list row's index into its record; returns the row count.
  int RenumberListRows();
  // The group step of admission for a new record (see JoinSessionGroup in session_table.h).
  void JoinSessionGroup(CSessionRecord& record);
  // Empties the table for a billing start.
  void ResetSessionTable();

  // --- settings files -----------------------------------------------------------------------------
  // Writes config.txt from the view's basic settings. When it cannot be written the operator is told
  // and the values stay changed in memory only; false then.
  bool SaveBasicConfig();
  // Writes dbconfig.txt (password protected) from the view's database settings; a failure as above.
  bool SaveDatabaseConfig();

  // --- the online list ----------------------------------------------------------------------------
  // A click on a column header: the column's first click sorts ascending (key 0x80 + column), the next
  // descending (key column), each column with its own direction; then the rows are renumbered.
  // Returns the key, -1 for a column out of range.
  int OnColumnClick(int column);

  // --- the console lock ----------------------------------------------------------------------------
  // While locked, every command that can change something is refused; billing and services go on.
  bool ConsoleLocked() const { return consoleLocked_ != 0; }
  // Sets or clears the lock; StateChanged follows a change. The lock is never stored: each start of the
  // console begins unlocked.
  void SetConsoleLocked(bool locked);

  // --- ending sessions, access records and the URL log -----------------------------------------------
  // Ends the session of a client address (network order): final byte count from the driver, history
  // row and visited destinations, group hand-over, removal from the driver, list row, slot and record,
  // the count text, the login row, and the services' notices. Nothing for an address that is not
  // online.
  void EndSession(std::uint32_t address) override;
  // Ends every session of the online list, row 0 first, with one model reset for the whole round. A
  // row whose session is neither in the table nor ended otherwise is removed and its record deleted;
  // the list is empty afterwards.
  void EndAllSessions();
  // The operator's end of a list row (the first selected one): allowed for a row that exists and is
  // not a RADIUS session.
  bool CanEndSelectedSession(int row) const;
  void EndSelectedSession(int row);
  // Appends one line to the ARP-spoofing log "异常ARP病毒日志.txt" in the program folder: the session's
  // account and stored MAC, the new MAC of the driver's 7-byte host entry, and the account of another
  // online session holding that MAC ("未知" when none). An unwritable file loses the line.
  void LogArpSpoofing(const CSessionRecord& record, std::span<const std::uint8_t, 7> hostEntry);
  // Writes the history row of the slot's session (while the database is connected) and, with site-visit
  // logging, its visited destinations to userlog or to the visit log, then its URL log.
  void WriteAccessRecord(int slot);
  // The periodic save: inserts or updates the history rows of the list's sessions online for 600 s or
  // more, ending now. Nothing while the database is not connected.
  void FlushIpLog();
  // The address a session is recorded under: its address text, or the real address of a plug-and-play
  // client (a.b.254.d) as the driver translates it.
  std::string AddressToRecord(const CSessionRecord& record);
  // Reads the client's URL log from the driver and writes each URL to userlog or the visit log, when
  // site-visit logging is on and the address has a recorded session.
  void WriteUrlLog(std::uint32_t address);
  // Sends the driver the extensions of logext.txt that it leaves out of the URL log.
  void SendUrlLogExtensionsToDriver();
  // Command 32831: runs the URL-log extensions dialog on logext.txt and writes the file on OK (a file
  // that cannot be written gives a notice); while billing runs the driver gets the new list.
  void OnUrlLogExtensions();
  // Command 32831 is offered only with URL logging on.
  bool CanEditUrlLogExtensions() const { return basic_.urlLogging != 0; }
  // A batch of the driver's event records, delivered from the driver event thread: each URL-log event
  // writes that client's URL log.
  void OnDriverEvents(const QByteArray& batch);
  // The dialogs the engine runs (the shell's); none until set.
  void SetDialogRunner(IDialogRunner* dialogs) { dialogs_ = dialogs; }
  // The visit log: open while billing runs in file mode, or from the first record that needs it.
  CVisitLog& VisitLog() { return visitLog_; }
  // Opens the visit log at the visit-log path (the start of billing in file mode, and the first record
  // that needs it). A file that cannot be opened turns site-visit logging off, without a message: false.
  bool OpenVisitLog();
  // The worker that fetches the driver's events while billing runs with URL logging.
  CDriverEventThread& EventThread() { return eventThread_; }

  // --- the database ----------------------------------------------------------------------------------
  CMySqlStore& Store() { return store_; }
  // Whether the store is connected for billing (set by the start of billing, cleared by its stop).
  bool DatabaseConnected() const { return databaseConnected_ != 0; }
  void SetDatabaseConnected(bool connected) { databaseConnected_ = connected ? 1 : 0; }

  // --- admission: every login path, the portal's queues and the lists sent to the driver -----------
  // Result codes of AdmitSessionFromClientLogin (the login server picks its reply by them).
  enum AdmissionResult {
    ADMIT_OK = 0,               // admitted
    ADMIT_LIST_FULL = 1,        // the online list holds 2048 rows (a moreuser.txt line)
    ADMIT_ONLINE = 2,           // the address already has a session; nothing changed
    ADMIT_BOUND_ELSEWHERE = 3,  // a user binding gives this login name another address
    ADMIT_NOT_PASSED = 4,       // the driver refused the address, or it is 0 or 255.255.255.255
    ADMIT_ALREADY_IN = 5,       // (portal command) the address's session is already this user id's
  };
  // Admits a session of the login client: address in network byte order, the account's texts, the
  // remaining seconds and kilobytes (0 = not metered), a bound MAC ("xx-xx-xx-xx-xx-xx") or empty.
  // Returns an AdmissionResult; on every result but 0 nothing is left behind but the moreuser.txt line.
  int AdmitSessionFromClientLogin(std::uint32_t address, const std::string& loginName, const std::string& userId,
                                  const std::string& userType, std::uint32_t remainSeconds,
                                  std::uint32_t remainKilobytes, const std::string& boundMac);
  // Admits a session of the portal's UDP login command (a web-portal session, no login row). The
  // address is a dotted text; a text that is not a usable address, a full list, an online address,
  // a binding to another address or the driver's refusal admit nothing, and say which in the
  // AdmissionResult returned (the listener logs it); ADMIT_ALREADY_IN when the address is online
  // under this user id already.
  int AdmitSessionFromManageClient(const std::string& addressText, const std::string& loginName,
                                   const std::string& userId, const std::string& userType,
                                   std::uint32_t remainSeconds, std::uint32_t remainKilobytes,
                                   const std::string& boundMac);
  // Admits a session of the PPPoE service: the client-login admission without user bindings or bound
  // MAC, with the PPPoE flag. Returns ADMIT_OK, ADMIT_LIST_FULL, ADMIT_ONLINE or ADMIT_NOT_PASSED;
  // nothing is left behind but the moreuser.txt line on every result but 0.
  int AdmitSessionFromPppoe(std::uint32_t address, const std::string& loginName, const std::string& userId,
                            const std::string& userType, std::uint32_t remainSeconds,
                            std::uint32_t remainKilobytes) override;
  // Ends the address's session: 1 when it was ended or there was none, 0 when it stays. With the
  // keep-alive flag set, ARP probing off and a client-login session that the driver saw active within
  // the last 12 idle rounds, the session stays.
  int LogoffByIp(std::uint32_t address, int keepAliveFlag);
  // Bills the address's session to now: its logout was read, its end waits for its turn.
  void StopBillingAtLogout(std::uint32_t address) override;
  // True when the address (network byte order) has a session in the table (every path but RADIUS).
  bool IsOnline(std::uint32_t address) const { return table_->SlotOf(address) >= 0; }
  // True when the address's session carries the PPPoE mark.
  bool IsPppoeSession(std::uint32_t address) const override;
  std::string PppoeSessionUserId(std::uint32_t address) const override;
  // Adds a top-up to the first recorded, non-fixed session of the user id in slot order (its group
  // holder when it is a member). A negative amount deducts; an allowance stays within 0 to
  // 4294967295, never wrapping. Dropped when no such session exists.
  void AddTimeAndFlow(const std::string& userId, std::int64_t seconds, std::int64_t kilobytes) override;

  // --- RADIUS sessions (radius_sessions.cpp) ---------------------------------------------------------
  // Admits a session a NAS reported at accounting start: a list row (the station text, an escaped form
  // of the Calling-Station-Id bytes, in column 0) and, while the database is connected, a login row.
  // No address, group, bandwidth, slot or driver call. Null when the online list is full (a
  // moreuser.txt line). The view owns the record until EndSessionRecord. Its login time lies
  // startedSecondsAgo before now.
  CSessionRecord* AdmitSessionFromRadius(const std::string& station, const std::string& loginName,
                                         const std::string& userId, const std::string& userType,
                                         std::uint32_t remainSeconds, std::uint32_t startedSecondsAgo) override;
  // Ends a RADIUS session: removes its row, writes its history (its kilobytes, the time since login)
  // and removes its login row while the database is connected, makes the RADIUS server forget it, and
  // frees the record when the view holds it.
  void EndSessionRecord(CSessionRecord* record) override;
  // Timer 1 with RADIUS on: the elapsed time of every RADIUS row, and the blank traffic and rate texts.
  void RefreshRadiusSessions();
  // Command 32822: the RADIUS settings dialog on radius.txt; after OK while billing runs with the
  // server started, the server reads the NAS list again (new ports wait for the next start).
  void OnRadiusSettings();
  CRadiusServerWnd& RadiusServer() { return *radius_; }

  // The portal's database queues, for timer 1 while billing runs with the queue login type. Each acts
  // on exactly what the store hands over, and on nothing when the store reports a failure.
  // Admits the queued logins; a login it discards loses its login row unless its address is online.
  void ProcessPortalLoginQueue();
  // Ends the sessions of the queued logouts (flag 1: only idle web-portal sessions).
  void ProcessPortalLogoutQueue();
  // Performs the reload requests of the refresh table: 1 top-ups, 9 free MACs, 10 fixed-pass hosts,
  // 11 forbidden MACs; other codes are ignored.
  void ResyncDriverLists();
  // Applies the queued top-ups as AddTimeAndFlow does, once per account with the sum of its rows.
  void ApplyTopUps();

  // Gives a host that the driver passes without a login (host entry: its 7-byte entry of the driver's
  // host table, MAC first) a fixed-host session. The caller has made sure the address has no session.
  // 1 admitted; 0 when the list is full (a moreuser.txt line) or the address is 0 or 255.255.255.255.
  int AdmitFixedHost(std::uint32_t address, std::span<const std::uint8_t, 7> hostEntry);

  // Sends the driver one user's rules for the address. 1 sent; 0 without rules, after a failed read,
  // for an address text that is no address, or when the driver refused (one notice per run).
  int SendAccessControlToDriver(const std::string& userId, const std::string& loginName,
                                const std::string& addressText);
  // While billing runs: the first 20 default open sites in the driver's order.
  void SendAllowedSitesToDriver();
  // While billing runs: reloads the fixed-pass hosts from `freeip` and sends the first 4,096.
  void SendFixedHostsToDriver();
  // While billing runs: reloads the free MAC list from `freemac` and sends it.
  void SendFreeMacsToDriver() override;
  // While billing runs: loads the forbidden MAC list from `forbidmac` and sends it.
  void SendForbiddenMacsToDriver();
  // Appends "Online user numbers is too large!\r\n" to moreuser.txt; nothing when it cannot be opened.
  void LogTooManyUsers();
  // Each kind of driver refusal is told to the operator once per billing run; the start of billing
  // calls this so that the next run tells again.
  void ResetDriverNotices() { driverNoticesGiven_ = 0; }
  // Marks billing running or stopped and nothing else, for tests of the work that runs only while
  // billing runs; the start and stop of billing keep the flag themselves.
  void SetBillingRunningForTesting(bool running) { billingRunning_ = running ? 1 : 0; }

  // The lists admission consults: the user bindings (usermac.txt), the default open sites
  // (freeip.txt), the free MAC list (reloaded by SendFreeMacsToDriver) and the fixed-pass hosts
  // (reloaded by SendFixedHostsToDriver).
  UserBindings& Bindings() { return bindings_; }
  std::vector<std::string>& DefaultSites() { return defaultSites_; }
  FreeMacList& FreeMacs() { return freeMacs_; }
  const CFixedHostList& FixedHosts() const { return fixedHosts_; }
  // The UPnP device told of admitted clients; null tells nobody. Not owned.
  void SetUpnpGateway(IUpnpGatewayLink* upnp) { upnp_ = upnp; }

  // --- billing start and stop ------------------------------------------------------------------------
  // Starts (start non-zero) or stops billing. A start needs the driver open (silently), a usable LAN
  // address (a dotted IPv4 address other than 0.0.0.0) and a refresh interval of at least 1: either
  // setting unusable is told, naming it, and nothing starts. A start while billing runs and a stop
  // while it is stopped do nothing. A start records what it brought up in a CBillingRun; it ends early, with
  // the database closed again, when the database does not connect (a notice unless its host text is
  // empty), the bridge-mode request or the event fails, or the driver refuses to filter (a notice).
  // A stop takes down exactly what the run recorded, whatever the settings say now; when the driver
  // refuses to stop filtering the operator is told and billing stays running. StateChanged follows
  // a start or a stop.
  void StartStopBilling(int start) override;
  // The stop at shut-down: when the driver refuses to stop filtering the operator is told, and the rest
  // of the stop still runs, so that every session is ended and recorded. Nothing while stopped.
  void StopBillingAtShutdown() override;
  // The journal's retry after a stop that left billing records in it (the server did not answer):
  // each call writes them when the server answers (the store's pause between attempts), and the
  // retry ends once they are written or billing starts again (its connect writes them). Fired every
  // JOURNAL_RETRY_MS by its timer.
  void WriteJournalAfterStop();
  bool JournalRetryActive() const { return journalTimer_.isActive(); }
  // Command 32777: starts billing.
  void OnStartBilling();
  // Command 32778: asks "是否确定停止计费服务?"; on Yes stops billing.
  void OnStopBilling();
  // The commands' enabling rules: start while unlocked, with the driver open and billing stopped;
  // stop while unlocked and billing runs.
  bool CanStartBilling() const;
  bool CanStopBilling() const;
  // Shows the frame the running or stopped controls.
  void UpdateRunningControls();
  // The current run, null while billing is stopped.
  const CBillingRun* BillingRun() const { return run_.get(); }
  // Sends the 8 bytes "ARPQUERY" from the UDP socket of port 11113 to the address (network byte
  // order), port 1113. Nothing while that socket is closed.
  void SendArpQuery(std::uint32_t address);
  // Whether the UDP socket of port 11113 is open.
  bool PlugPlaySocketOpen() const { return plugPlaySocket_ != nullptr; }

  // --- plug-and-play hosts (plug_play_view.cpp) ------------------------------------------------------
  // A PlugPlayNotice of the driver (addresses in network byte order): echoed to port 1114 for an
  // isolated client or a known host, a new foreign host added, anything else ignored. Nothing while
  // billing does not run.
  void HandlePlugPlayNotice(std::uint32_t host, std::uint32_t gateway, const MacAddress& mac);
  // Puts a host into the pending table (nothing when it is pending with that gateway or the table is
  // full): the driver watches the gateway (DLL_FUNC_51), timer 4 runs, and the gateway notice goes to
  // 255.255.255.255:1113. 1 when that notice went out.
  int AddPlugPlayHost(std::uint32_t host, std::uint32_t gateway, const MacAddress& mac);
  // The host-table row of a translated address (a.b.254.n); null when none.
  const PlugPlayHost* FindPlugPlayHostByTranslated(std::uint32_t address) const;
  const PlugPlayTables& PlugPlayLists() const { return plugPlay_; }
  // plugplay.txt of the program folder: read at start-up; written whole, a failure told to the
  // operator, the values then held for this run (false).
  void LoadPlugPlayConfig();
  bool SavePlugPlayConfig();
  PlugPlaySettings& PlugPlayConfig() { return plugPlaySettings_; }
  // Command 32821: the plug-and-play settings dialog; on OK the values are taken and plugplay.txt
  // written. They reach the driver at the next start of billing.
  void OnPlugPlaySettings();

  // --- timers and the session refresh ------------------------------------------------------------
  // A tick of timer id (1 to 5); nothing while billing does not run. Tests fire the timers by calling
  // this.
  void OnTimer(int id);
  // Sets timer id (1 to 5) to fire every ms milliseconds, replacing its period; KillViewTimer stops
  // it. A timer is active between the two.
  void SetViewTimer(int id, int ms);
  void KillViewTimer(int id);
  bool TimerActive(int id) const;
  // The timer's period in ms, 0 while it is not active.
  int TimerInterval(int id) const;
  // Timer 1: brings every session's counters, rates and elapsed time up to date from the driver's host
  // table, charges time and data to its group, watches its MAC, gives hosts that the driver passes
  // without a login a fixed-host session, and ends the sessions that reached a limit. Three driver
  // requests whatever the number of sessions (host table, slot table with site-visit logging, total),
  // plus a fold for each counter above 0xC0000000. A refused host-table read changes nothing and tells
  // the operator once per streak of refused reads. It begins the tick's driver budget (about one answer
  // time-out) and works the driver link's waiting work within it; a host table the budget leaves
  // unread is read on the next tick, which charges both ticks.
  void RefreshSessions();
  // Timer 1: the gateway's total rate on the status line (empty when the counter cannot be read or
  // did not grow).
  void UpdateTotalRate();
  // Timer 2 without ARP probing: each online session but fixed hosts, PPPoE and RADIUS counts the
  // rounds in which the driver saw no traffic from it. A refused read stops timer 2 with a notice.
  void CountIdleRounds();
  // Timer 2 with ARP probing: web-portal sessions silent in the last refresh get an ARP query; five
  // silent probe rounds in a row end them. A refused read as in CountIdleRounds.
  void ProbeSessionsByArp();
  // The total byte count at the last rate update; 0 after billing stops.
  std::uint32_t LastTotal() const { return lastTotal_; }
  // The last status-line rate text, for the remote status.
  const std::string& TotalRateText() const override { return totalRateText_; }

  // --- the driver's network set-up -----------------------------------------------------------------
  // At billing start: sends the driver the DriverConfigRecord and runs the WAN set-up. Nothing while
  // billing does not run; a LAN address that is not valid or has no MAC sends nothing (a notice).
  void ConfigureDriverNetwork();
  // Its two halves: the record (false when nothing was sent or the driver refused it), then the WAN
  // set-up with the segment check.
  bool SendDriverConfigRecord();
  void ConfigureDriverWan();
  // Tells the operator when isolated or plug-and-play segments would hold the gateway (0: none).
  void CheckWanSegment(std::uint32_t gateway);
  // Finds the LAN and WAN interfaces (wanif.txt names the WAN) and sends the driver their device names,
  // the WAN address, the gateway and its MAC. Returns the gateway (ADSL_WAN_STAND_IN for an ADSL WAN,
  // which also sets the DNS re-send), or 0 when the set-up failed (a notice, except without a driver).
  std::uint32_t ConfigureWanInterface();
  // Its two requests apart: the set-up, then (unless ADSL) its read-back. SendWanInterface returns
  // the gateway when nothing is to be read back (ADSL_WAN_STAND_IN), else 0, leaving the read-back
  // due; ReadBackWanInterface returns the gateway, or 0 when the driver kept another WAN address or
  // no read-back is due.
  std::uint32_t SendWanInterface();
  std::uint32_t ReadBackWanInterface();
  // The MAC of an IPv4 address (network byte order): 1 when found, else 0.
  int QueryMacBySendArp(std::uint32_t address, MacAddress& mac);
  // The host's first DNS server (network byte order), 0 when none.
  std::uint32_t GetHostDnsServer();
  // Where the set-up reads the host's network; null restores the running system's. Not owned.
  void SetHostNetwork(IHostNetwork* network);
  // Whether timer 1 owes the driver the DNS update of an ADSL set-up.
  bool DnsResendPending() const { return dnsResend_ != 0; }

  // --- the settings commands ---------------------------------------------------------------------
  // Command 32771: the basic settings dialog on copies of config.txt's values and wanif.txt's lines;
  // on OK the values are taken with the bridge and PPPoE rules, config.txt is written and wanif.txt
  // rewritten when the list has lines, then the isolation, plug-and-play and LAN-change notices.
  void OnBasicSettings();
  // Command 32788: the database settings dialog on copies of dbconfig.txt's values; on OK they are
  // taken and written. They take effect at the next start of billing.
  void OnDatabaseSettings();
  // Command 32816: the DHCP settings dialog (segment, range and DNS servers only while billing is
  // stopped); on OK the server takes the values and writes its files. Nothing without a dialog runner.
  void OnDhcpSettings();
  // Command 32817: the DHCP lease status dialog on the server. Nothing without a dialog runner.
  void OnDhcpStatus();

  // --- services ------------------------------------------------------------------------------------
  CDnsResponderWnd& DnsResponder() { return *dns_; }
  // The DHCP server of the LAN; it runs while billing runs with client segment isolation on.
  CDhcpServerWnd& Dhcp() { return *dhcp_; }
  HttpRedirectServer& Redirect() { return *redirect_; }
  CPortalClient& Portal() { return *portal_; }
  // The login server of the login client; it runs while billing runs with the login client supported
  // or client anti-proxy on.
  CPCServerWnd& LoginServer() { return *loginServer_; }
  // The portal command listener; created at start-up only with login type 0, and run while billing
  // runs then.
  CManageClientWnd& PortalListener() { return *portalListener_; }
  // The PPPoE authentication service; it runs while billing runs with client PPPoE on.
  CPppoeServerWnd& PppoeServer() { return *pppoe_; }
  // Command 32833: the PPPoE settings dialog for the LAN address of config.txt; pppoe.txt is written
  // on OK, and a file that cannot be written is told (the values hold for this run).
  void OnPppoeSettings();

  // The UPnP gateway device; started with billing in gateway mode with UPnP on, and running until
  // shut-down (upnp_view.cpp).
  CUpnpGatewayWnd& UpnpGateway() { return *upnpGateway_; }
  // Command 32832: the status dialog of the device's mappings.
  void OnUpnpStatus();
  // IUpnpHost: the driver's forwards (DLL_FUNC_71, DLL_FUNC_72; 0 without a driver) and the host's
  // adapters as the driver set-up reads them.
  int AddUpnpMapping(std::uint32_t remoteHost, std::uint32_t externalPort, std::uint32_t protocol,
                     std::uint32_t internalClient, std::uint32_t internalPort) override;
  int DeleteUpnpMapping(std::uint32_t externalPort, std::uint32_t protocol) override;
  std::optional<std::vector<AdapterInfo>> ReadAdapters() override;

  // logintype.txt: the number it holds, nothing when missing or without a number in int range.
  static std::optional<int> ReadLoginType(const std::string& path);

  // --- rule lists and the server firewall ------------------------------------------------------------
  // Start-up: the default open sites (freeip.txt), default open ports (freeport.txt) and user bindings
  // (usermac.txt) of the program folder; a file that cannot be read leaves its list empty.
  void LoadDefaultSites();
  void LoadDefaultPorts();
  void LoadUserMacBindings();
  // Write the list's file whole. False when it cannot be written: the operator is told, the old file
  // stays intact and the list holds the change for this run only.
  bool SaveDefaultSites();
  bool SaveDefaultPorts();
  bool SaveUserMacBindings();
  // The default open ports as typed (decimal texts).
  std::vector<std::string>& DefaultPorts() { return defaultPorts_; }
  // Commands 32824 and 32837: the list's dialog; on OK its file is written, then the list replaced and
  // sent to the driver while billing runs. A file that cannot be written is reported and the change
  // is dropped: nothing is sent.
  void OnDefaultSitesSettings();
  void OnDefaultPortsSettings();
  // Command 32814: the bindings' dialog; on OK the bindings (which admission consults) are replaced
  // and usermac.txt written.
  void OnUserBindSettings();
  // Command 32815 on a list row: binds the session's login name to its MAC (empty address) unless
  // the name has a binding already, writes usermac.txt and says "绑定成功！". Nothing for a RADIUS row;
  // a session whose MAC is not known yet gets a message.
  void OnBindSelectedMac(int row);
  // Command 32830: the mappings of mapservice.txt in their dialog; on OK the file is rewritten and,
  // while billing runs, the mappings are applied. A file that cannot be written is reported and
  // nothing is applied.
  void OnPortMapSettings();
  // Command 32811: the firewall dialog, which writes firewall.txt; on OK the rules are applied.
  void OnFirewallSettings();
  // While billing runs with the driver open: the first 20 usable default open ports (DLL_FUNC_80); an
  // empty list is sent as a count of 0.
  void ApplyDefaultPorts();
  // With the driver open: the usable mappings among the first 20 of mapservice.txt (DLL_FUNC_68), a
  // count of 0 when there is none; nothing when the file cannot be read.
  void ApplyPortMappings();
  // While billing runs with the driver open: firewall.txt's LAN and WAN rule sets (DLL_FUNC_41, then
  // DLL_FUNC_67), or only one of them; nothing when the file cannot be read.
  void ApplyFirewallRules(bool lan = true, bool wan = true);

  // --- state ---------------------------------------------------------------------------------------
  const std::string& ProgramFolderPath() const override { return programFolder_; }
  bool DriverOpen() const override { return driverOpen_ != 0; }
  // The view's open device, null without a driver. It changes when the device is opened afresh after
  // a fault: callers take it for each call and never keep it.
  DriverAdapter* DriverHandle() const { return driver_; }
  // Addresses whose removal from the driver is still unconfirmed (retried each tick).
  const std::set<std::uint32_t>& PendingDriverRemovals() const { return driverLink_.pendingRemovals; }
  // False from a host-table read that failed until one succeeds again.
  bool DriverAnswering() const { return driverLink_.answering; }
  bool BillingRunning() const override { return billingRunning_ != 0; }
  BasicConfig& Basic() { return basic_; }
  const BasicConfig& Basic() const override { return basic_; }
  DatabaseConfig& Database() { return database_; }
  SessionTable& Table() { return *table_; }
  const SessionTable& Table() const { return *table_; }
  COnlineListModel& OnlineList() { return model_; }
  CConsoleAppState& App() { return app_; }
  IConsoleFrame& Frame() { return frame_; }
  IOperatorNotifier& Notifier() { return notifier_; }
  IClock& Clock() { return clock_; }
  ISleeper& Sleeper() { return sleeper_; }
  bool Initialised() const { return initialised_; }

  // --- remote management (remote_view.cpp) ---------------------------------------------------------
  // Commands 32807 and 32808: start and stop the remote-management service. The start tells the
  // operator whether the port could be bound; the port and proof are remote.txt's (or the defaults).
  void RemoteServerStart();
  void RemoteServerStop();
  bool RemoteServerRunning() const;
  // Command 32809: the remote service settings dialog; on OK the port and the password's proof are
  // taken and remote.txt is written (silently not, when it cannot be).
  void OnRemoteServiceSettings();
  // Start-up: remote.txt of the program folder over the defaults (port 2000, the default password's
  // proof).
  void LoadRemoteServiceSettings();
  int RemotePort() const { return remotePort_; }
  const std::string& RemoteProof() const { return remoteProof_; }
  CRemoteServer& RemoteServer() { return *remote_; }
  // What the adapter command uses; none until set (the command then changes no adapter and restarts
  // nothing). Not owned.
  void SetSystemRestarter(ISystemRestarter* restarter) { restarter_ = restarter; }
  void SetServerAddressChanger(IServerAddressChanger* changer) { addressChanger_ = changer; }
  // IRemoteHost.
  int RemoteRowCount() const override;
  std::string RemoteRowText(int row, int column) const override;
  void ApplyRemoteBasicSettings(const RemoteBasicSettings& settings) override;
  RemoteDrop CheckServerAddresses(const RemoteNicRequest& request, std::string& failure) const override;
  bool ChangeServerAddresses(const RemoteNicRequest& request, std::string& failure) override;
  void RestartComputer() override;

 signals:
  // The lock, billing or the driver changed: commands re-evaluate their enabling rules.
  void StateChanged();

 private:
  // The driver refusals told once per billing run.
  enum DriverNotice : std::uint32_t {
    NOTICE_ADMISSION = 1u << 0,
    NOTICE_RULES = 1u << 1,
    NOTICE_DEFAULT_SITES = 1u << 2,
    NOTICE_FIXED_HOSTS = 1u << 3,
    NOTICE_FREE_MACS = 1u << 4,
    NOTICE_FORBIDDEN_MACS = 1u << 5,
  };
  void NotifyDriverRefusal(DriverNotice kind);

  // The admission steps, one routine each, called by the paths in their order (admission_steps.cpp).
  bool A1ListHasRoom();
  bool A2AddressIsOnline(std::uint32_t address) const;
  bool A5ApplyUserBinding(CSessionRecord& record, bool compareAddress);
  std::string A7StampLoginTime(CSessionRecord& record);
  void A8JoinGroup(CSessionRecord& record);
  void A9LookUpBandwidth(CSessionRecord& record, std::uint32_t& down, std::uint32_t& up);
  CSessionRecord* A10A11EnterSession(std::unique_ptr<CSessionRecord> record, const std::string& loginTimeText);
  bool A12AdmitInDriver(CSessionRecord* record, std::uint32_t down, std::uint32_t up);
  void A13SendRules(const CSessionRecord& record);
  void A14WriteLoginRow(const CSessionRecord& record, const std::string& loginTimeText);
  void A15GatewayNotices(const CSessionRecord& record);
  void A16ShowCount();
  // The bandwidth pair and connection limit of a fixed host (the list's pair for a host of no account).
  void LimitFixedHost(CSessionRecord& session, std::uint32_t listDown, std::uint32_t listUp);
  // Takes back A8 to A11 after the driver refused the address, and tells the driver to forget it.
  // driverSilent: the driver let the admission's answer time out; its removal then waits for the next
  // tick rather than holding the guest's refusal for another exchange.
  void UndoAdmission(CSessionRecord* record, bool driverSilent);
  // The first recorded, non-fixed session of the user id in slot order, or its holder; null when none.
  CSessionRecord* TopUpTarget(const std::string& userId);
  // One queued login of the batch: true when it was admitted. batchTime, batchMs: the batch's moment
  // (wall clock and monotonic), every session's start.
  bool AdmitQueuedLogin(std::unique_ptr<CSessionRecord> record, std::int64_t batchTime, std::uint64_t batchMs,
                        const std::string& batchTimeText);
  // A queued login the batch discards: its own login row goes, whatever else the address holds.
  void DiscardQueuedLogin(const CSessionRecord& record);
  // The sessions online, other than except, whose login rows carry this address text and user id
  // byte for byte (and this login time, when given): removing a row equal to theirs leaves theirs.
  std::uint32_t SessionsWithLoginRow(const std::string& addressText, const std::string& userId,
                                     const CSessionRecord* except, const std::int64_t* loginTime) const;
  // The sessions online whose login rows carry this address text and user id byte for byte (and this
  // login time text, when given): the rows the journal's replay leaves to them.
  std::uint32_t SessionsHoldingLoginRow(const std::string& addressText, const std::string& userId,
                                        const std::string* loginTimeText) const;
  // The sessions online (the table's and RADIUS's) that match.
  std::uint32_t CountSessions(const std::function<bool(const CSessionRecord&)>& match) const;

  // The driver channel after a fault and the reconciliation of the driver's clients with the sessions
  // (driver_link.cpp).
  // Tells the operator (a failure, or with failure false the driver's return) and logs the text.
  void LogDriverLink(const std::string& text, bool failure = true);
  void NoteDriverExchangeFailed();
  // Opens the device afresh; the old connection is closed only when the new one opened. False when the
  // driver does not accept.
  bool ReopenFilterDriver();
  // Opens the device afresh when an exchange failed since it was opened: the next call, a login's or
  // the tick's, asks the driver rather than failing on a closed connection.
  void ReopenDriverIfDue();
  // True when the driver answers a harmless read now.
  bool DriverAnswers();
  void DriverStoppedAnswering();
  void DriverAnswersAgain();
  // A driver that no longer filters (loaded afresh) gets billing's filtering start and lists again,
  // one step per call; false when the step failed (it is tried again).
  bool RestoreDriverSetupStep();
  // Takes the guest off the driver; an unconfirmed removal waits in the pending list.
  void RemoveFromDriver(std::uint32_t address);
  void ForgetPendingRemoval(std::uint32_t address);
  // On the tick's host table: pending removals of addresses it no longer lists are dropped, and the
  // sessions it does not list are queued for admission again when a reconciliation is due. The entries
  // of pending addresses are set to 0, so that the walk does not take them for hosts passed without a
  // login.
  void SettleDriverTable(DriverHostTable& hosts);
  void ReconcileWithDriver(const std::unordered_set<std::uint32_t>& listed);
  // The driver work left from earlier ticks: removals, the set-up's steps, admissions again.
  bool DriverBacklogWaiting() const;
  // Works through it, a piece at a time, while the tick's driver budget allows.
  void WorkDriverBacklog();
  // The next step of the first queued session: admitted again (or ended when the driver refuses), its
  // rules, its gateway notices; false when the driver does not answer (it stays first in the queue).
  bool ReadmitNext();
  // Admits the session's guest in the driver again; its counters go on from the console's figures.
  bool ReadmitSession(CSessionRecord& record);
  // The first step of billing's stop: true when the driver stopped filtering or is gone (told), false
  // when a driver that answers refused.
  bool StopFilteringInDriver();
  // Clears the driver's client table at billing's start and stop, on a fresh connection when needed.
  void ClearDriverClients();

  // Billing start and stop (billing_start_stop.cpp).
  // The start's precondition; an unusable LAN address or refresh interval is told, naming it.
  bool BillingPreconditionHolds() const;
  void StartBilling();
  void StopBilling(bool atShutdown);
  bool ConnectDatabase(CBillingRun& run);
  // Closes what an early end of the start leaves open: the event and the database.
  void EndStartEarly(CBillingRun& run);
  void SendDriverLists();
  // One step of SendDriverLists, one driver request or two, from 0; returns the next step, or -1 past
  // the last.
  int SendDriverListStep(int step);
  void StartCaptiveServices(CBillingRun& run);
  void StartLoginServices(CBillingRun& run);
  void StopServices(CBillingRun& run);
  // The UDP socket of port 11113 (billing_services.cpp); its readiness goes to OnPlugPlayDatagrams,
  // which reads at most 64 datagrams per call (plug_play_view.cpp).
  bool OpenPlugPlaySocket(std::uint32_t lanAddress);
  void ClosePlugPlaySocket();
  void OnPlugPlayDatagrams();
  // The login server and the portal command listener.
  bool StartPortalCommandListener(const CBillingRun& run);
  void StopPortalCommandListener();
  bool StartLoginServer(const CBillingRun& run);
  void StopLoginServer();
  // Services of later work; until it lands each start reports false, so its flag stays 0, and each stop
  // does nothing.
  bool StartDhcpServer(const CBillingRun& run);
  void StopDhcpServer();
  bool StartRadiusServer(const CBillingRun& run);
  void StopRadiusServer();
  bool StartPppoeServer(const CBillingRun& run);
  void StopPppoeServer();
  void RemotePushStatus();
  void StartUpnpGateway(const std::string& wanAddressText);
  // Plug-and-play (plug_play_view.cpp): the tables emptied at a billing start, timer 3's idle sweep,
  // timer 4's pending gateways, one datagram of the socket, the broadcasts, the LAN address L of the
  // notices (S is the DHCP server's segment, read at each notice).
  void ResetPlugPlayLists();
  // Plug-and-play from scratch with timer 3 running: at a billing start, and when a driver loaded
  // afresh (which has forgotten every translation) gets billing's set-up back, so that no host is
  // listed whose translation is gone and each host's next notice installs its translation again.
  void StartPlugPlayAfresh();
  // Timer 3 again when a failure stopped it, for a driver that answers again and kept its tables.
  void ResumePlugPlayTimer();
  void PlugPlayTimer3();
  void PlugPlayTimer4();
  bool PlugPlayReceive();
  void SendPlugPlayDatagram(const std::uint8_t* bytes, std::size_t size, std::uint16_t port);
  void SendPlugPlayEcho(std::uint32_t host, std::uint32_t gateway, const MacAddress& mac);
  std::uint32_t PlugPlayLanAddress() const;
  void NotifyPlugPlayDriverFailure();
  void ResetDhcpForLanAddress(std::uint32_t lanAddress);
  // Timers (timers.cpp) and the refresh (session_refresh.cpp).
  void OnRefreshTimer();
  void OnHousekeepingTimer();
  // The divisor of the rates and the time charged per tick: the run's refresh interval, at least 1.
  int RefreshInterval() const;
  // Reads the driver's activity table for timer 2; on a refused read stops timer 2 and tells the
  // operator. False then.
  bool ReadActivityTable(HostActivityTable& table);

  // The destinations of the slot's URL history: rows of userlog while the store logs there, else the
  // items of the access record's destinations text. False when the store switched to the file and the
  // visit log could not be opened (nothing more is written then).
  bool RecordDestinations(int slot, const CSessionRecord& record, const std::string& addressText,
                          const std::string& start, const std::string& end, std::string& destinations);
  // Writes to the visit log; a log that could not be opened again after its rotation turns site-visit
  // logging off (false).
  bool WriteVisitLog(const std::string& utf8);
  // The services told of an ended session; they join with their own work.
  void TellLoginServerEnded(std::uint32_t address);
  // Between two slow driver exchanges: the login server and the PPPoE service take what their sockets
  // received (keep-alives handled, logouts, the driver's ended notices and requests left waiting for
  // their next turn), so that a guest's logout or a PPPoE hang-up is not lost to a flood while the
  // driver holds the thread.
  void TakeWaitingDatagrams();
  void TellPppoeEnded(std::uint32_t address);
  void TellUpnpOffline(std::uint32_t address);

  CConsoleAppState& app_;
  IConsoleFrame& frame_;
  IOperatorNotifier& notifier_;
  IClock& clock_;
  ISleeper& sleeper_;

  std::string programFolder_;
  DriverAdapter* driver_ = nullptr;
  int driverOpen_ = 0;
  int billingRunning_ = 0;
  BasicConfig basic_;
  DatabaseConfig database_;
  std::unique_ptr<SessionTable> table_;
  COnlineListModel model_;
  std::array<int, COnlineListModel::NUM_COLUMNS> sortDirections_{};  // 1 after an ascending sort
  int consoleLocked_ = 0;
  CVisitLog visitLog_;
  CMySqlStore store_;
  int databaseConnected_ = 0;
  UserBindings bindings_;
  std::vector<std::string> defaultSites_;
  FreeMacList freeMacs_;
  CFixedHostList fixedHosts_;
  IUpnpGatewayLink* upnp_ = nullptr;
  std::uint32_t driverNoticesGiven_ = 0;
  // moreuser.txt's bound: logins and portal commands at a full list come as fast as senders send.
  CLogLimiter tooManyUsersLog_;
  IDialogRunner* dialogs_ = nullptr;
  std::vector<std::string> defaultPorts_;
  CDriverEventThread eventThread_;
  std::unique_ptr<CBillingRun> run_;
  std::array<QTimer, TIMER_COUNT> timers_;
  QTimer journalTimer_;
  QUdpSocket* plugPlaySocket_ = nullptr;  // a child of the view; released with deleteLater
  PlugPlayTables plugPlay_;
  PlugPlaySettings plugPlaySettings_;
  bool plugPlayDriverFailing_ = false;  // the failures of a streak are told once
  bool plugPlayTimerBusy_ = false;      // timers 3 and 4 never run inside each other
  std::unique_ptr<CDnsResponderWnd> dns_;
  std::unique_ptr<CDhcpServerWnd> dhcp_;
  std::unique_ptr<HttpRedirectServer> redirect_;
  std::unique_ptr<CPortalClient> portal_;
  std::unique_ptr<CPCServerWnd> loginServer_;
  std::unique_ptr<CManageClientWnd> portalListener_;
  // The PPPoE service (pppoe_view.cpp); its notices go to the operator without blocking.
  std::unique_ptr<CPppoeServerWnd> pppoe_ =
      std::make_unique<CPppoeServerWnd>(clock_, [this](const std::string& text) { notifier_.Notify(text); });
  std::unique_ptr<CRemoteServer> remote_;
  int remotePort_ = REMOTE_PORT_DEFAULT;
  std::string remoteProof_;
  ISystemRestarter* restarter_ = nullptr;
  IServerAddressChanger* addressChanger_ = nullptr;
  std::unique_ptr<CUpnpGatewayWnd> upnpGateway_;
  // The RADIUS server and the records of its sessions, which the list rows and its table point to.
  std::unique_ptr<CRadiusServerWnd> radius_;
  std::vector<std::unique_ptr<CSessionRecord>> radiusRecords_;
  CSystemNetwork systemNetwork_;
  IHostNetwork* hostNetwork_ = &systemNetwork_;
  std::uint32_t lastTotal_ = 0;
  std::string totalRateText_;
  int dnsResend_ = 0;
  bool endingAll_ = false;  // EndAllSessions renumbers the list once, at its end
  DriverLinkState driverLink_;
  // What the WAN set-up sent, for its read-back.
  struct WanReadBack {
    bool due = false;
    std::uint32_t wanAddress = 0;
    std::uint32_t gateway = 0;
  };
  WanReadBack wanReadBack_;
  bool initialised_ = false;
  bool destroyed_ = false;
};

}  // namespace qor
