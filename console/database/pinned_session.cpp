#include "console/database/pinned_session.h"

#include <cstring>

#include "console/common/gbk.h"
#include "console/database/sql_result.h"

namespace qor {

const char* const PINNED_SESSION_STATEMENTS[3] = {
    "set names gb2312",
    "set session sql_mode='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
    "NO_ENGINE_SUBSTITUTION'",
    "set session lock_wait_timeout=5",
};

namespace {

constexpr unsigned CONNECT_TIMEOUT_S = 5;
constexpr unsigned READ_WRITE_TIMEOUT_S = 30;

// "localhost" with "3306" means the local server its usual way: the library then takes the socket.
unsigned PortNumber(const DbLogin& login) {
  if (login.host == "localhost" && login.port == "3306") return 0;
  return static_cast<unsigned>(AtoiSaturating(login.port, 0, 65535));
}

}  // namespace

MYSQL* OpenPinnedSession(const DbLogin& login, std::string& error, std::vector<std::string>* pinErrors) {
  error.clear();
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) {
    error = "out of memory for the database connection";
    return nullptr;
  }
  const unsigned connectTimeout = CONNECT_TIMEOUT_S;
  const unsigned ioTimeout = READ_WRITE_TIMEOUT_S;
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(conn, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_options(conn, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  // The library escapes values for the connection's character set, so it must know it is gb2312.
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, "gb2312");
  const std::string user = GbkFromUtf8(login.user);
  const std::string password = GbkFromUtf8(login.password);
  const std::string database = GbkFromUtf8(login.database);
  if (mysql_real_connect(conn, login.host.c_str(), user.c_str(), password.c_str(),
                         database.empty() ? nullptr : database.c_str(), PortNumber(login), nullptr, 0) == nullptr) {
    error = mysql_error(conn);
    mysql_close(conn);
    return nullptr;
  }
  for (const char* sql : PINNED_SESSION_STATEMENTS) {
    if (mysql_real_query(conn, sql, std::strlen(sql)) != 0) {
      if (pinErrors != nullptr) pinErrors->push_back(mysql_error(conn));
    }
  }
  if (mysql_autocommit(conn, 1) != 0 && pinErrors != nullptr) pinErrors->push_back(mysql_error(conn));
  return conn;
}

}  // namespace qor
