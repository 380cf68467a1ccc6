#include "simulator/portal/portal_sim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "console/common/gbk.h"
#include "simulator/portal/portal_command.h"

namespace qor::portalsim {
namespace {

// A request head larger than this is refused; the console's requests are a few hundred bytes.
constexpr std::size_t MAX_REQUEST_HEAD = 16384;
// A client that sends no whole head within this time is dropped.
constexpr auto READ_TIMEOUT = std::chrono::seconds(10);
// The log keeps the newest requests only, so a long benchmark run does not grow it without end.
constexpr std::size_t MAX_LOGGED_REQUESTS = 10000;
// Control lines are small JSON objects.
constexpr std::size_t MAX_CONTROL_LINE = 1 << 20;

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

struct CPortalSim::HttpConn {
  enum class Phase { Reading, Writing, Holding };
  int fd = -1;
  std::string peer;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  Phase phase = Phase::Reading;
  int trickleMs = 0;  // > 0: one byte per interval
  Clock::time_point started;
  Clock::time_point nextSend;
};

struct CPortalSim::ControlConn {
  int fd = -1;
  std::string in;
  std::string out;
};

CPortalSim::CPortalSim() = default;

CPortalSim::~CPortalSim() { Stop(); }

bool CPortalSim::Start(const Options& options, std::string* error) {
  if (thread_.joinable()) return Fail(error, "already running");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, options.listenAddress.c_str(), &addr.sin_addr) != 1) {
    return Fail(error, "listen address '" + options.listenAddress + "' is not dotted IPv4");
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0) {
    const std::string why = std::strerror(errno);
    CloseAll();
    return Fail(error, "cannot listen on " + options.listenAddress + ":" + std::to_string(options.port) + ": " + why);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);

  if (!options.controlPath.empty()) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (options.controlPath.size() >= sizeof un.sun_path) {
      CloseAll();
      return Fail(error, "control socket path too long: " + options.controlPath);
    }
    std::memcpy(un.sun_path, options.controlPath.c_str(), options.controlPath.size() + 1);
    ::unlink(options.controlPath.c_str());
    controlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (controlFd_ < 0 || ::bind(controlFd_, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 ||
        ::listen(controlFd_, 16) != 0) {
      const std::string why = std::strerror(errno);
      CloseAll();
      return Fail(error, "cannot listen on " + options.controlPath + ": " + why);
    }
    controlPath_ = options.controlPath;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void CPortalSim::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // The loop also wakes within a second on its own.
    }
    thread_.join();
  }
  CloseAll();
}

void CPortalSim::CloseAll() {
  for (auto& c : http_) ::close(c->fd);
  http_.clear();
  for (auto& c : control_) ::close(c->fd);
  control_.clear();
  for (int* fd : {&listenFd_, &controlFd_, &wakeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!controlPath_.empty()) ::unlink(controlPath_.c_str());
  controlPath_.clear();
}

void CPortalSim::Loop() {
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    fds.push_back({controlFd_, static_cast<short>(controlFd_ >= 0 ? POLLIN : 0), 0});
    const auto now = Clock::now();
    int timeout = 1000;
    for (const auto& c : http_) {
      short events = POLLIN;
      if (c->phase == HttpConn::Phase::Writing) {
        if (c->trickleMs == 0 || c->nextSend <= now) {
          events |= POLLOUT;
        } else {
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(c->nextSend - now).count();
          timeout = std::min(timeout, static_cast<int>(wait) + 1);
        }
      }
      fds.push_back({c->fd, events, 0});
    }
    for (const auto& c : control_) {
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    }
    const std::size_t httpCount = http_.size();
    const std::size_t controlCount = control_.size();
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (stop_) break;
    if (fds[1].revents & POLLIN) AcceptHttp();
    if (fds[2].revents & POLLIN) AcceptControl();
    // Serve the connections that existed when poll was called; new ones wait for the next round.
    std::size_t index = 3;
    std::vector<std::unique_ptr<HttpConn>> keptHttp;
    for (std::size_t i = 0; i < http_.size(); ++i) {
      const short revents = i < httpCount ? fds[index++].revents : 0;
      if (ServeHttp(*http_[i], revents)) {
        keptHttp.push_back(std::move(http_[i]));
      } else {
        ::close(http_[i]->fd);
      }
    }
    http_ = std::move(keptHttp);
    std::vector<std::unique_ptr<ControlConn>> keptControl;
    for (std::size_t i = 0; i < control_.size(); ++i) {
      const short revents = i < controlCount ? fds[index++].revents : 0;
      if (ServeControl(*control_[i], revents)) {
        keptControl.push_back(std::move(control_[i]));
      } else {
        ::close(control_[i]->fd);
      }
    }
    control_ = std::move(keptControl);
  }
}

void CPortalSim::AcceptHttp() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto conn = std::make_unique<HttpConn>();
    conn->fd = fd;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    conn->peer = text;
    conn->started = Clock::now();
    http_.push_back(std::move(conn));
  }
}

void CPortalSim::AcceptControl() {
  for (;;) {
    const int fd = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto conn = std::make_unique<ControlConn>();
    conn->fd = fd;
    control_.push_back(std::move(conn));
  }
}

bool CPortalSim::ServeHttp(HttpConn& conn, short revents) {
  using Phase = HttpConn::Phase;
  if (revents & POLLIN) {
    char buf[4096];
    const ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;  // the client went away
    if (n > 0 && conn.phase == Phase::Reading) {
      conn.in.append(buf, static_cast<std::size_t>(n));
      if (conn.in.find("\r\n\r\n") != std::string::npos) {
        Respond(conn);
      } else if (conn.in.size() > MAX_REQUEST_HEAD) {
        conn.out = ShapeReply({400, "bad request"}, FaultMode::None);
        conn.phase = Phase::Writing;
      }
    }
  } else if (revents & (POLLHUP | POLLERR)) {
    return false;
  }
  if (conn.phase == Phase::Reading) return Clock::now() - conn.started < READ_TIMEOUT;
  if (conn.phase == Phase::Holding) return true;
  if (conn.phase == Phase::Writing && (revents & POLLOUT)) {
    const std::size_t want = conn.trickleMs > 0 ? 1 : conn.out.size() - conn.sent;
    const ssize_t n = ::send(conn.fd, conn.out.data() + conn.sent, want, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) conn.sent += static_cast<std::size_t>(n);
    if (conn.trickleMs > 0) conn.nextSend = Clock::now() + std::chrono::milliseconds(conn.trickleMs);
  }
  if (conn.sent >= conn.out.size()) {
    ::shutdown(conn.fd, SHUT_WR);
    return false;
  }
  return true;
}

void CPortalSim::Respond(HttpConn& conn) {
  const std::size_t end = conn.in.find("\r\n\r\n") + 4;
  const std::string head = conn.in.substr(0, end);
  const auto request = ParseHttpRequest(head);
  PageAnswer answer{400, "bad request"};
  FaultMode mode = FaultMode::None;
  int trickleMs = 0;
  {
    std::lock_guard lock(mutex_);
    if (requests_.size() >= MAX_LOGGED_REQUESTS) requests_.pop_front();
    requests_.push_back({conn.peer, request ? request->path : std::string(), head});
  }
  if (request) {
    answer = AnswerPage(*request);
    mode = FaultFor(request->path, trickleMs);
  }
  conn.out = ShapeReply(answer, mode);
  conn.sent = 0;
  if (mode == FaultMode::Stall) {
    conn.phase = HttpConn::Phase::Holding;
    return;
  }
  conn.phase = HttpConn::Phase::Writing;
  conn.trickleMs = mode == FaultMode::Trickle ? std::max(trickleMs, 1) : 0;
  conn.nextSend = Clock::now();
}

FaultMode CPortalSim::FaultFor(const std::string& path, int& trickleMs) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  if (it == faults_.end()) it = faults_.find("");
  if (it == faults_.end()) return FaultMode::None;
  trickleMs = it->second.trickleMs;
  return it->second.mode;
}

PageAnswer CPortalSim::AnswerPage(const HttpRequest& request) {
  if (request.path == "/checkuser.php") {
    const std::string userId = Utf8FromGbk(QueryValue(request, "userid").value_or(""));
    std::lock_guard lock(mutex_);
    ++counts_[request.path];
    const auto it = accounts_.find(userId);
    return {200, CheckUserBody(it == accounts_.end() ? nullptr : &it->second)};
  }
  if (request.path == "/checkuser1.php") {
    {
      std::lock_guard lock(mutex_);
      ++counts_[request.path];
    }
    return AnswerCard(Utf8FromGbk(QueryValue(request, "loginname").value_or("")),
                      Utf8FromGbk(QueryValue(request, "password").value_or("")));
  }
  if (request.path == "/mytimer.php") {
    std::lock_guard lock(mutex_);
    ++counts_[request.path];
    return {200, "ok"};
  }
  return {404, "not found"};
}

PageAnswer CPortalSim::AnswerCard(const std::string& name, const std::string& password) {
  std::lock_guard lock(mutex_);
  if (!prepaidOffered_) return {200, "<info>no</info>"};
  if (name.empty() && password.empty()) return {200, "<info>ok</info>"};
  const auto it = cards_.find(name);
  if (it == cards_.end() || it->second.used || it->second.password != password) return {200, "<info>error</info>"};
  PortalCard& card = it->second;
  const std::string userId = card.userId.empty() ? card.loginName : card.userId;
  if (db_ && !db_->ActivateCard(card.loginName, card.password, userId, nullptr)) return {200, "<info>error</info>"};
  card.used = true;
  PortalAccount account;
  account.userId = userId;
  account.remaintime = card.remaintime;
  account.remaindata = card.remaindata;
  accounts_[userId] = account;
  return {200, "<info>ok</info>"};
}

bool CPortalSim::ServeControl(ControlConn& conn, short revents) {
  if (revents & POLLIN) {
    char buf[4096];
    const ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n > 0) conn.in.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = conn.in.find('\n')) != std::string::npos) {
      const std::string line = conn.in.substr(0, eol);
      conn.in.erase(0, eol + 1);
      conn.out += ExecuteControl(line) + "\n";
    }
    if (conn.in.size() > MAX_CONTROL_LINE) return false;
  } else if (revents & (POLLHUP | POLLERR)) {
    return false;
  }
  if (!conn.out.empty()) {
    const ssize_t n = ::send(conn.fd, conn.out.data(), conn.out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) conn.out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

bool CPortalSim::ConnectDatabase(const PortalDbConfig& config, std::string* error) {
  auto db = std::make_unique<CPortalSimDb>();
  if (!db->Connect(config, error)) return false;
  std::lock_guard lock(mutex_);
  db_ = std::move(db);
  return true;
}

void CPortalSim::SetAccount(const PortalAccount& account) {
  std::lock_guard lock(mutex_);
  accounts_[account.userId] = account;
}

void CPortalSim::RemoveAccount(const std::string& userId) {
  std::lock_guard lock(mutex_);
  accounts_.erase(userId);
}

void CPortalSim::ClearAccounts() {
  std::lock_guard lock(mutex_);
  accounts_.clear();
}

void CPortalSim::SetCard(const PortalCard& card) {
  std::lock_guard lock(mutex_);
  cards_[card.loginName] = card;
}

void CPortalSim::SetPrepaidOffered(bool on) {
  std::lock_guard lock(mutex_);
  prepaidOffered_ = on;
}

void CPortalSim::SetFault(const std::string& path, FaultMode mode, int trickleMs) {
  std::lock_guard lock(mutex_);
  faults_[path] = {mode, trickleMs};
}

std::vector<LoggedRequest> CPortalSim::Requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void CPortalSim::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  counts_.clear();
}

unsigned CPortalSim::Count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

bool CPortalSim::SendCommand(const std::string& from, const std::string& to, std::uint16_t port,
                             std::string_view bytes, std::string* error) {
  return SendDatagramFrom(from, to, port, bytes, error);
}

bool CPortalSim::InsertLogin(const QueuedLogin& login, std::string* error) {
  std::lock_guard lock(mutex_);
  return db_ ? db_->InsertLogin(login, error) : Fail(error, "no database (start with --db)");
}

bool CPortalSim::InsertLogout(const std::string& ipaddr, std::uint32_t flag, std::string* error) {
  std::lock_guard lock(mutex_);
  return db_ ? db_->InsertLogout(ipaddr, flag, error) : Fail(error, "no database (start with --db)");
}

bool CPortalSim::InsertTopUp(const std::string& userId, std::uint32_t seconds, std::uint32_t kilobytes,
                             std::string* error) {
  std::lock_guard lock(mutex_);
  return db_ ? db_->InsertTopUp(userId, seconds, kilobytes, error) : Fail(error, "no database (start with --db)");
}

bool CPortalSim::InsertRefresh(std::uint32_t flag, std::string* error) {
  std::lock_guard lock(mutex_);
  return db_ ? db_->InsertRefresh(flag, error) : Fail(error, "no database (start with --db)");
}

}  // namespace qor::portalsim
