#pragma once
// The web portal stand-in: an HTTP server for the pages the console asks (/checkuser.php,
// /checkuser1.php, /mytimer.php) answering from tables the test sets, with fault modes per page, a log
// of raw requests, the portal's UDP commands and its database queue rows. It runs on a thread of its
// own, so that the console's blocking portal exchanges can run against it on another thread. Every
// public member is safe to call from any thread.
//
// The same operations are offered as JSON lines (ExecuteControl), in-process or on a Unix socket:
//   {"op":"set_account","userid":"u1","remaintime":"3600","info":"..."}   tags: pass (default "true";
//       null leaves the tag out), remaintime, remaindata, proxy, bindip, bindmac, info; or "body"
//   {"op":"remove_account","userid":"u1"}  {"op":"clear_accounts"}
//   {"op":"set_card","loginname":"c1","password":"p","userid":"u9","remaintime":"60","remaindata":"0"}
//   {"op":"set_prepaid","on":false}
//   {"op":"set_fault","path":"/checkuser.php","mode":"stall","trickle_ms":1000}   path "" = every page
//   {"op":"requests"}  {"op":"clear_requests"}  {"op":"counts"}  {"op":"ping"}
//   {"op":"send_command","from":"127.0.0.3","to":"127.0.0.2","port":11115,
//       "command":"1","fields":[["ip","1.2.3.4"],["id","u1"]]}          or "text" for raw text
//   {"op":"insert_login","ipaddr":..,"userid":..,"type":..,"remaintime":..,"remaindata":..,"mac":..}
//   {"op":"insert_logout","ipaddr":..,"flag":..}  {"op":"insert_addusertime","userid":..,"time":..,"data":..}
//   {"op":"insert_refresh","flag":..}
// Each answer is one line: {"ok":true,...} or {"ok":false,"error":"..."}.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "simulator/portal/portal_pages.h"
#include "simulator/portal/portal_sim_db.h"

namespace qor::portalsim {

// One request as it arrived.
struct LoggedRequest {
  std::string peer;  // the client's dotted address
  std::string path;  // the path before "?", empty when the request line did not parse
  std::string raw;   // the whole head, bytes as received
};

class CPortalSim {
 public:
  struct Options {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 0;    // 0: a free port, see Port()
    std::string controlPath;   // a Unix socket for JSON lines; none when empty
  };

  CPortalSim();
  ~CPortalSim();
  CPortalSim(const CPortalSim&) = delete;
  CPortalSim& operator=(const CPortalSim&) = delete;

  // Binds the listener (and the control socket) and starts the thread. False with a reason in error.
  bool Start(const Options& options, std::string* error);
  // Ends the thread and closes every connection; nothing when not started.
  void Stop();
  // The bound HTTP port.
  std::uint16_t Port() const { return port_; }

  // With a database, card activation also writes qordb, and the Insert* operations work.
  bool ConnectDatabase(const PortalDbConfig& config, std::string* error);

  void SetAccount(const PortalAccount& account);
  void RemoveAccount(const std::string& userId);
  void ClearAccounts();
  void SetCard(const PortalCard& card);
  // Whether the empty capability probe of /checkuser1.php answers "<info>ok</info>" (default yes).
  void SetPrepaidOffered(bool on);
  // The fault mode of one page ("" sets the mode of pages without one of their own).
  void SetFault(const std::string& path, FaultMode mode, int trickleMs = 1000);

  std::vector<LoggedRequest> Requests() const;
  void ClearRequests();
  // Requests served for a page path since the start (or the last ClearRequests).
  unsigned Count(const std::string& path) const;

  // Sends one portal command datagram from the address from to to:port.
  bool SendCommand(const std::string& from, const std::string& to, std::uint16_t port, std::string_view bytes,
                   std::string* error);
  bool InsertLogin(const QueuedLogin& login, std::string* error);
  bool InsertLogout(const std::string& ipaddr, std::uint32_t flag, std::string* error);
  bool InsertTopUp(const std::string& userId, std::uint32_t seconds, std::uint32_t kilobytes, std::string* error);
  bool InsertRefresh(std::uint32_t flag, std::string* error);

  // Runs one JSON control line and returns the one-line answer (without the line end).
  std::string ExecuteControl(std::string_view line);

 private:
  using Clock = std::chrono::steady_clock;
  struct HttpConn;
  struct ControlConn;

  void Loop();
  void AcceptHttp();
  void AcceptControl();
  bool ServeHttp(HttpConn& conn, short revents);
  bool ServeControl(ControlConn& conn, short revents);
  void Respond(HttpConn& conn);
  PageAnswer AnswerPage(const HttpRequest& request);
  PageAnswer AnswerCard(const std::string& name, const std::string& password);
  FaultMode FaultFor(const std::string& path, int& trickleMs) const;
  void CloseAll();

  mutable std::mutex mutex_;
  std::map<std::string, PortalAccount> accounts_;
  std::map<std::string, PortalCard> cards_;
  bool prepaidOffered_ = true;
  struct Fault {
    FaultMode mode = FaultMode::None;
    int trickleMs = 1000;
  };
  std::map<std::string, Fault> faults_;
  std::deque<LoggedRequest> requests_;
  std::map<std::string, unsigned> counts_;
  std::unique_ptr<CPortalSimDb> db_;

  int listenFd_ = -1;
  int controlFd_ = -1;
  int wakeFd_ = -1;
  std::string controlPath_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::unique_ptr<HttpConn>> http_;
  std::vector<std::unique_ptr<ControlConn>> control_;
};

}  // namespace qor::portalsim
