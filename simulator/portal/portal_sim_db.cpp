#include "simulator/portal/portal_sim_db.h"

#include <mysql.h>

#include <vector>

#include "console/common/clock.h"
#include "console/common/gbk.h"

namespace qor::portalsim {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

std::string NowText() {
  const RealClock clock;
  return FormatLocalTime(clock.Local(clock.Now()));
}

}  // namespace

std::optional<PortalDbConfig> ParseDbUrl(const std::string& url) {
  std::string rest = url;
  if (rest.rfind("mysql://", 0) == 0) rest.erase(0, 8);
  PortalDbConfig config;
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos || slash + 1 >= rest.size()) return std::nullopt;
  config.database = rest.substr(slash + 1);
  rest.resize(slash);
  const std::size_t at = rest.find('@');
  if (at != std::string::npos) {
    config.user = rest.substr(0, at);
    rest.erase(0, at + 1);
  }
  const std::size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    config.port = static_cast<unsigned>(std::stoul(port));
    if (config.port == 0 || config.port > 65535) return std::nullopt;
    rest.resize(colon);
  }
  if (rest.empty() || config.user.empty()) return std::nullopt;
  config.host = rest;
  return config;
}

CPortalSimDb::~CPortalSimDb() {
  if (conn_ != nullptr) mysql_close(conn_);
}

bool CPortalSimDb::Connect(const PortalDbConfig& config, std::string* error) {
  std::lock_guard lock(mutex_);
  if (conn_ != nullptr) mysql_close(conn_);
  conn_ = mysql_init(nullptr);
  if (conn_ == nullptr) return Fail(error, "mysql_init failed");
  mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "gbk");
  if (mysql_real_connect(conn_, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                         config.database.c_str(), config.port, nullptr, 0) == nullptr) {
    const std::string why = mysql_error(conn_);
    mysql_close(conn_);
    conn_ = nullptr;
    return Fail(error, "cannot connect to " + config.host + ":" + std::to_string(config.port) + "/" +
                           config.database + ": " + why);
  }
  return true;
}

std::string CPortalSimDb::Quote(const std::string& utf8) {
  const std::string gbk = GbkFromUtf8(utf8);
  std::string out(gbk.size() * 2 + 1, '\0');
  const unsigned long n = mysql_real_escape_string(conn_, out.data(), gbk.data(), gbk.size());
  out.resize(n);
  return "'" + out + "'";
}

bool CPortalSimDb::Exec(const std::string& sql, std::string* error) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return Fail(error, mysql_error(conn_));
  if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
  return true;
}

bool CPortalSimDb::HasColumn(const std::string& table, const std::string& column) {
  const std::string sql = "show columns from " + table + " like " + Quote(column);
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return false;
  MYSQL_RES* res = mysql_store_result(conn_);
  if (res == nullptr) return false;
  const bool found = mysql_num_rows(res) > 0;
  mysql_free_result(res);
  return found;
}

bool CPortalSimDb::ActivateCard(const std::string& loginName, const std::string& password, const std::string& userId,
                                std::string* error) {
  std::lock_guard lock(mutex_);
  if (conn_ == nullptr) return Fail(error, "no database");
  return Exec("insert into users(userid,loginname,password,type,onlines,checked) values(" + Quote(userId) + "," +
                  Quote(loginName) + "," + Quote(password) + ",'1',0,'n')",
              error) &&
         Exec("update batusers set active='y' where loginname=" + Quote(loginName), error);
}

bool CPortalSimDb::InsertLogin(const QueuedLogin& login, std::string* error) {
  std::lock_guard lock(mutex_);
  if (conn_ == nullptr) return Fail(error, "no database");
  std::string columns = "ipaddr,userid,type,remaintime,remaindata,processed,logintime,maskword";
  std::string values = Quote(login.ipaddr) + "," + Quote(login.userId) + "," + Quote(login.type) + "," +
                       std::to_string(login.remainTime) + "," + std::to_string(login.remainData) + "," +
                       (login.processed ? Quote(*login.processed) : std::string("NULL")) + "," + Quote(NowText()) +
                       ",''";
  if (!login.mac.empty() && HasColumn("login", "mac")) {
    columns += ",mac";
    values += "," + Quote(login.mac);
  }
  return Exec("insert into login(" + columns + ") values(" + values + ")", error);
}

bool CPortalSimDb::InsertLogout(const std::string& ipaddr, std::uint32_t flag, std::string* error) {
  std::lock_guard lock(mutex_);
  if (conn_ == nullptr) return Fail(error, "no database");
  if (HasColumn("logout", "flag")) {
    return Exec("insert into logout(ipaddr,flag) values(" + Quote(ipaddr) + "," + std::to_string(flag) + ")", error);
  }
  return Exec("insert into logout(ipaddr) values(" + Quote(ipaddr) + ")", error);
}

bool CPortalSimDb::InsertTopUp(const std::string& userId, std::uint32_t seconds, std::uint32_t kilobytes,
                               std::string* error) {
  std::lock_guard lock(mutex_);
  if (conn_ == nullptr) return Fail(error, "no database");
  // The console reads this table by position, so the rows go into its first three columns.
  const std::string show = "show columns from addusertime";
  if (mysql_real_query(conn_, show.data(), show.size()) != 0) return Fail(error, mysql_error(conn_));
  MYSQL_RES* res = mysql_store_result(conn_);
  if (res == nullptr) return Fail(error, mysql_error(conn_));
  std::vector<std::string> names;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    if (names.size() < 3 && row[0] != nullptr) names.emplace_back(row[0]);
  }
  mysql_free_result(res);
  if (names.size() < 3) return Fail(error, "addusertime has fewer than three columns");
  return Exec("insert into addusertime(`" + names[0] + "`,`" + names[1] + "`,`" + names[2] + "`) values(" +
                  Quote(userId) + "," + std::to_string(seconds) + "," + std::to_string(kilobytes) + ")",
              error);
}

bool CPortalSimDb::InsertRefresh(std::uint32_t flag, std::string* error) {
  std::lock_guard lock(mutex_);
  if (conn_ == nullptr) return Fail(error, "no database");
  return Exec("insert into refresh(flag) values(" + std::to_string(flag) + ")", error);
}

}  // namespace qor::portalsim
