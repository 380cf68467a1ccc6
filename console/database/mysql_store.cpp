#include "console/database/mysql_store.h"

#include "console/common/gbk.h"
#include "console/common/program_folder.h"
#include "console/common/write_file_whole.h"

namespace qor {
namespace {

constexpr int CONNECT_ATTEMPTS = 3;
constexpr unsigned CONNECT_RETRY_WAIT_MS = 20000;
constexpr unsigned CONNECT_TIMEOUT_S = 5;
// A server that stops answering cannot hold the console's loop for longer than this per statement.
constexpr unsigned READ_WRITE_TIMEOUT_S = 30;

}  // namespace

CMySqlStore::CMySqlStore(const IClock& clock, ISleeper& sleeper)
    : clock_(clock), sleeper_(sleeper), folder_(ProgramFolder()) {}

CMySqlStore::CMySqlStore() : CMySqlStore(realClock_, realSleeper_) {}

CMySqlStore::~CMySqlStore() { ReleaseConnection(); }

void CMySqlStore::SetDirectory(const std::string& folder) { folder_ = folder; }

void CMySqlStore::SetConnection(const std::string& host, const std::string& port, const std::string& user,
                                const std::string& password, const std::string& database, std::uint32_t userRulesOn,
                                std::uint32_t bandListOn, std::uint32_t discountsOn, std::uint32_t urlLogToDatabase) {
  host_ = host;
  // Only this exact pair means "the local server, its usual way"; the library then takes the socket.
  port_ = (host == "localhost" && port == "3306") ? "0" : port;
  user_ = user;
  password_ = password;
  database_ = database;
  userRulesOn_ = userRulesOn;
  bandListOn_ = bandListOn;
  discountsOn_ = discountsOn;
  urlLogToDatabase_ = urlLogToDatabase;
}

void CMySqlStore::ReleaseConnection() {
  if (conn_ != nullptr) mysql_close(conn_);
  conn_ = nullptr;
  linked_ = false;
  connected_ = 0;
}

bool CMySqlStore::OpenAttempt() {
  ReleaseConnection();
  conn_ = mysql_init(nullptr);
  if (conn_ == nullptr) {
    lastError_ = "out of memory for the database connection";
    return false;
  }
  const unsigned connectTimeout = CONNECT_TIMEOUT_S;
  const unsigned ioTimeout = READ_WRITE_TIMEOUT_S;
  mysql_options(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(conn_, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_options(conn_, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  // The library escapes values for the connection's character set, so it must know it is gb2312.
  mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "gb2312");
  const auto port = static_cast<unsigned>(AtoiSaturating(port_, 0, 65535));
  // The account texts are kept in dbconfig.txt as GBK; the server compares those bytes.
  const std::string user = GbkFromUtf8(user_);
  const std::string password = GbkFromUtf8(password_);
  const std::string database = GbkFromUtf8(database_);
  if (mysql_real_connect(conn_, host_.c_str(), user.c_str(), password.c_str(), database.c_str(), port, nullptr, 0) ==
      nullptr) {
    lastError_ = mysql_error(conn_);
    return false;
  }
  linked_ = true;
  return true;
}

void CMySqlStore::PrepareSession() {
  // Every server then behaves alike: strict, so a value that does not fit fails instead of being
  // cut silently; and a table the portal keeps locked fails a lock within 5 s.
  static constexpr std::string_view SETUP[] = {
      "set names gb2312",
      "set session sql_mode='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
      "NO_ENGINE_SUBSTITUTION'",
      "set session lock_wait_timeout=5",
  };
  for (const auto sql : SETUP) {
    if (!ExecuteFixed(sql)) LogError();
  }
  if (mysql_autocommit(conn_, 1) != 0) {
    lastError_ = mysql_error(conn_);
    LogError();
  }
}

void CMySqlStore::EmptyQueuesAndProbe() {
  // No session is online when billing starts, so every queued row is stale.
  ExecuteFixed("delete from login");
  ExecuteFixed("delete from logout");
  ExecuteFixed("delete from contact");
  ExecuteFixed("delete from addusertime");

  // Once cleared, historyHasFlag stays clear for the life of the process.
  if (!ExecuteFixed("delete from history where flag='x'")) {
    caps_.historyHasFlag = 0;
    discountsOn_ = 0;
  }
  caps_.loginHasMac = ExecuteFixed("delete from login where mac='x'") ? 1 : 0;
  caps_.historyHasMac = ExecuteFixed("delete from history where mac='x'") ? 1 : 0;
  caps_.refreshTableExists = ExecuteFixed("delete from refresh") ? 1 : 0;
}

int CMySqlStore::Connect() {
  ReleaseConnection();
  specialTimes_.Clear();
  bool open = false;
  for (int attempt = 0; attempt < CONNECT_ATTEMPTS && !open; ++attempt) {
    open = OpenAttempt();
    if (!open) {
      LogError();
      sleeper_.Sleep(CONNECT_RETRY_WAIT_MS);
    }
  }
  if (!open) {
    ReleaseConnection();
    return 0;
  }
  PrepareSession();
  EmptyQueuesAndProbe();
  if (discountsOn_ != 0) LoadSpecialTimes();
  if (urlLogToDatabase_ != 0) InitUserLogId();
  caps_.usersocketHasLoginName = ExecuteFixed("select loginname from usersocket limit 0") ? 1 : 0;
  caps_.logoutHasFlag = ExecuteFixed("delete from logout where flag=5") ? 1 : 0;
  if (bandListOn_ != 0) LoadBandList();
  connected_ = 1;
  return 1;
}

int CMySqlStore::Close() {
  ReleaseConnection();
  specialTimes_.Clear();
  return 1;
}

void CMySqlStore::LogError() {
  AppendToFile(folder_ + "dberror.txt", lastError_ + "\r\n");
}

bool CMySqlStore::Send(const std::string& sql) {
  if (!linked_ || conn_ == nullptr) {
    lastError_ = "not connected to the database";
    return false;
  }
  // Escaped values never hold a NUL byte; refuse rather than send a statement cut short.
  if (sql.find('\0') != std::string::npos) {
    lastError_ = "statement holds a NUL byte";
    return false;
  }
  if (mysql_query(conn_, sql.c_str()) != 0) {
    lastError_ = mysql_error(conn_);
    return false;
  }
  return true;
}

bool CMySqlStore::Execute(const SqlStatement& statement) {
  if (!statement.Escaped()) {
    lastError_ = "a value could not be escaped";
    return false;
  }
  if (!statement.Sendable()) return true;
  if (!Send(statement.Str())) return false;
  if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
  return true;
}

bool CMySqlStore::ExecuteFixed(std::string_view sql) { return Execute(Statement().raw(sql)); }

std::optional<SqlResult> CMySqlStore::Query(const SqlStatement& statement) {
  if (!statement.Escaped()) {
    lastError_ = "a value could not be escaped";
    return std::nullopt;
  }
  if (!statement.Sendable()) return SqlResult(nullptr);
  if (!Send(statement.Str())) return std::nullopt;
  MYSQL_RES* res = mysql_store_result(conn_);
  if (res == nullptr && mysql_field_count(conn_) != 0) {
    lastError_ = mysql_error(conn_);
    return std::nullopt;
  }
  return SqlResult(res);
}

bool CMySqlStore::LockQueue(std::string_view lockStatement) { return ExecuteFixed(lockStatement); }

void CMySqlStore::Unlock() {
  // Runs after every queue read, whatever failed, so that the portal is never left waiting. Its own
  // failure must not replace the error being reported.
  const std::string error = lastError_;
  ExecuteFixed("unlock tables");
  lastError_ = error;
}

void CMySqlStore::QueueRead(std::string_view table) {
  if (queueReadHook_) queueReadHook_(table);
}

}  // namespace qor
