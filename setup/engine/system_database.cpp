#include "setup/engine/system_database.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "console/common/gbk.h"
#include "console/common/settings_file.h"
#include "console/common/write_file_whole.h"
#include "console/database/edition_script.h"
#include "console/database/pinned_session.h"
#include "console/database/sql_statement.h"
#include "setup/engine/folder_tree.h"

namespace qor::setup {
namespace {

// The portal's group: it reads qordb.ini, nobody else but root does.
constexpr const char* PORTAL_GROUP = "www-data";
// The console's queue reads take "lock tables"; it needs nothing more.
constexpr const char* ACCOUNT_RIGHTS = "SELECT, INSERT, UPDATE, DELETE, LOCK TABLES";

class Connection {
 public:
  explicit Connection(MYSQL* conn) : conn_(conn) {}
  ~Connection() {
    if (conn_) mysql_close(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  MYSQL* get() const { return conn_; }

 private:
  MYSQL* conn_;
};

bool Run(MYSQL* conn, const std::string& sql) {
  return mysql_real_query(conn, sql.data(), static_cast<unsigned long>(sql.size())) == 0;
}

std::string ServerError(MYSQL* conn) { return mysql_error(conn); }

MYSQL* ConnectAdmin(const DbAdminEndpoint& admin, IInstallPrompts& prompts, StepFailure& failure) {
  DbLogin login{admin.host, admin.port, admin.user, admin.password, ""};
  std::string error;
  MYSQL* conn = OpenPinnedSession(login, error);
  if (conn) return conn;
  // Debian's root logs in through the socket without a password; a server set up otherwise
  // refuses, and the operator gets one chance to give the password.
  if (login.password.empty() && error.find("Access denied") != std::string::npos) {
    if (auto password = prompts.AdminPassword(); password && !password->empty()) {
      login.password = *password;
      conn = OpenPinnedSession(login, error);
      if (conn) return conn;
    }
  }
  failure = {"fail to connect mysql", error};
  return nullptr;
}

bool DatabaseExists(MYSQL* conn, bool& exists, StepFailure& failure) {
  if (!Run(conn, "select schema_name from information_schema.schemata where schema_name='qordb'")) {
    failure = {"fail to create qordb", ServerError(conn)};
    return false;
  }
  MYSQL_RES* res = mysql_store_result(conn);
  exists = res != nullptr && mysql_num_rows(res) > 0;
  if (res) mysql_free_result(res);
  return true;
}

bool RunScript(MYSQL* conn, const std::string& path, StepFailure& failure) {
  std::string script, error;
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!ReadWholeFile(path, script, error)) {
    failure = {"fail to read " + name, error};
    return false;
  }
  const auto statements = SplitEditionScript(script);
  if (statements.empty()) {
    failure = {"fail to read " + name, path + ": the script holds no statement"};
    return false;
  }
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (!Run(conn, statements[i])) {
      failure = {"fail to run " + name, "statement " + std::to_string(i + 1) + ": " + ServerError(conn)};
      return false;
    }
  }
  return true;
}

// The account's two hosts: the local socket and TCP on the loopback address.
bool SetUpAccount(MYSQL* conn, const std::string& password, StepFailure& failure) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SqlStatement create(conn), alter(conn), grant(conn);
    create.raw("create user if not exists ").text(DB_ACCOUNT).raw("@").text(host);
    alter.raw("alter user ").text(DB_ACCOUNT).raw("@").text(host).raw(" identified by ").text(password);
    grant.raw("grant ").raw(ACCOUNT_RIGHTS).raw(" on qordb.* to ").text(DB_ACCOUNT).raw("@").text(host);
    for (const SqlStatement* s : {&create, &alter, &grant}) {
      // The statement holds the password: only the server's error is reported.
      if (!s->Escaped() || !Run(conn, s->Str())) {
        failure = {"fail to create the qordb account", ServerError(conn)};
        return false;
      }
    }
  }
  return true;
}

std::string IniQuoted(const std::string& value) { return "\"" + value + "\""; }

// The portal's copy of the login, readable by root and the web server's group only.
bool WritePortalLogin(const SystemDatabaseInput& in, const DatabaseConfig& db, StepFailure& failure) {
  const std::string conf = in.sysroot + in.webFolder.substr(1) + "/conf/";
  std::string error;
  if (!MakeFolderTree(conf, error)) {
    failure = {"fail to write the portal's database login", error};
    return false;
  }
  const std::string text = "[qordb]\nhost = " + IniQuoted(db.host) + "\nport = " + IniQuoted(db.port) +
                           "\nuser = " + IniQuoted(db.user) + "\npassword = " + IniQuoted(db.password) +
                           "\ndatabase = " + IniQuoted(db.database) + "\n";
  const std::string path = conf + "qordb.ini";
  if (!WriteFileWhole(path, text, 0640)) {
    failure = {"fail to write the portal's database login", path + ": " + std::strerror(errno ? errno : EIO)};
    return false;
  }
  if (::geteuid() == 0) {
    // Without the web server's group (no Apache yet) the file stays root's alone.
    if (struct group* g = nullptr; (g = ::getgrnam(PORTAL_GROUP)) != nullptr) {
      if (::chown(path.c_str(), 0, g->gr_gid) != 0) {
        failure = {"fail to write the portal's database login", path + ": " + std::strerror(errno)};
        return false;
      }
    }
  }
  return true;
}

std::string Base64Url(const unsigned char* bytes, std::size_t n) {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i + 2 < n; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  return out;
}

bool ReadList(const std::string& path, std::string& bytes) {
  SettingsReader reader(path, 16 * 1024 * 1024);
  bytes = reader.Bytes();
  return reader.Found();
}

std::string Unknown(std::size_t position) { return "unknow" + std::to_string(position); }

// Each row goes in only when its table holds no row with the same MAC (or address) yet: every
// upgrade reads the old list files again, and an entry the operator renamed since stays as named.
bool InsertRows(MYSQL* conn, const std::vector<LegacyListRow>& rows, const char* table, const std::string& file,
                StepFailure& failure) {
  const bool freeip = std::string(table) == "freeip";
  const char* const key = freeip ? "ipaddr" : "mac";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SqlStatement s(conn);
    s.raw("insert into ").raw(table).raw("(").raw(key).raw(freeip ? ",name,banddown)" : ",name)");
    s.raw(" select ").text(rows[i].value).raw(",").text(rows[i].name);
    if (freeip) s.raw(",").i32(rows[i].bandClass);
    s.raw(" from dual where not exists (select 1 from ").raw(table).raw(" where ").raw(key).raw("=");
    s.text(rows[i].value).raw(")");
    if (!s.Escaped() || !Run(conn, s.Str())) {
      failure = {"fail to import " + file, "entry " + std::to_string(i + 1) + ": " + ServerError(conn)};
      return false;
    }
  }
  return true;
}

bool ImportMacFile(MYSQL* conn, const std::string& folder, const char* file, const char* table,
                   StepFailure& failure) {
  std::string bytes;
  if (!ReadList(folder + file, bytes)) return true;
  return InsertRows(conn, ParseMacList(bytes), table, file, failure);
}

std::vector<std::string> Tokens(const std::string& bytes) {
  std::vector<std::string> out;
  auto reader = SettingsReader::FromBytes(bytes);
  while (auto w = reader.NextWord()) out.push_back(Utf8FromGbk(*w));
  return out;
}

}  // namespace

std::string EditionFolder(int edition) {
  switch (edition) {
    case 0: return "hotel";
    case 1: return "band";
    case 2: return "enterprise";
    default: return {};
  }
}

std::string EditionManual(int edition) {
  switch (edition) {
    case 0: return "Qor酒店上网计费系统说明.txt";
    case 1: return "Qor宽带上网计费系统说明.txt";
    case 2: return "Qor企业上网管理系统说明.txt";
    default: return {};
  }
}

std::string GenerateAccountPassword() {
  unsigned char bytes[24];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  return Base64Url(bytes, sizeof bytes);
}

std::vector<LegacyListRow> ParseMacList(const std::string& bytes) {
  std::vector<LegacyListRow> rows;
  const auto tokens = Tokens(bytes);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    const auto comma = t.find(',');
    if (comma != std::string::npos && comma > 0) {
      rows.push_back({t.substr(comma + 1), t.substr(0, comma), 0});
    } else {
      rows.push_back({t, Unknown(i), 0});
    }
  }
  return rows;
}

std::vector<LegacyListRow> ParseFreeClientList(const std::string& bytes) {
  std::vector<LegacyListRow> rows;
  const auto tokens = Tokens(bytes);
  std::size_t next = 0;
  int fileClass = 0;
  if (!tokens.empty() && tokens[0].rfind("manageband", 0) == 0) {
    next = 1;
    if (tokens[0] == "manageband=true" && tokens.size() > 1) {
      const int kbps = ParseLeadingInt(tokens[1]).value_or(0);
      fileClass = kbps == 64 ? 1 : kbps == 128 ? 2 : kbps == 256 ? 3 : kbps == 512 ? 4 : kbps == 1024 ? 5 : 0;
      next = 2;
    }
  }
  for (std::size_t position = 0; next < tokens.size(); ++next, ++position) {
    std::string entry = tokens[next];
    int bandClass = 0;
    if (entry.rfind("1,", 0) == 0) {
      entry.erase(0, 2);
      bandClass = fileClass;
    } else if (entry.rfind("2,", 0) == 0) {
      entry.erase(0, 2);
    }
    std::string address = entry, name;
    const auto open = entry.find('(');
    if (open != std::string::npos && open > 0) {
      address = entry.substr(0, open);
      const auto close = entry.find(')', open + 1);
      name = entry.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    if (name.empty()) name = Unknown(position);
    rows.push_back({address, name, bandClass});
  }
  return rows;
}

bool ImportFreeMacList(MYSQL* conn, const std::string& folder, StepFailure& failure) {
  return ImportMacFile(conn, folder, "passmac.txt", "freemac", failure);
}

bool ImportForbidMacList(MYSQL* conn, const std::string& folder, StepFailure& failure) {
  return ImportMacFile(conn, folder, "forbidmac.txt", "forbidmac", failure);
}

bool ImportFreeClientList(MYSQL* conn, const std::string& folder, StepFailure& failure) {
  std::string bytes;
  if (!ReadList(folder + "freeclient.txt", bytes)) return true;
  return InsertRows(conn, ParseFreeClientList(bytes), "freeip", "freeclient.txt", failure);
}

bool CreateSystemDatabase(const SystemDatabaseInput& in, IInstallPrompts& prompts, StepFailure& failure) {
  const std::string edition = EditionFolder(in.edition);
  if (edition.empty()) {
    failure = {"fail to read the edition's scripts", "unknown edition " + std::to_string(in.edition)};
    return false;
  }
  const std::string scripts = in.payload + edition + "/";
  Connection conn(ConnectAdmin(in.admin, prompts, failure));
  if (!conn.get()) return false;

  bool upgradeDatabase = in.upgrade;
  if (!in.upgrade) {
    bool exists = false;
    if (!DatabaseExists(conn.get(), exists, failure)) return false;
    if (exists) {
      // Kept by an earlier uninstall: its rows are the operator's, and nothing is dropped.
      if (!prompts.KeepExistingDatabase()) {
        failure = {"fail to create qordb", "the database qordb exists"};
        return false;
      }
      upgradeDatabase = true;
    } else if (!Run(conn.get(), "create database qordb default character set gb2312")) {
      failure = {"fail to create qordb", ServerError(conn.get())};
      return false;
    }
  }
  if (!Run(conn.get(), "use qordb")) {
    failure = {"fail to use qordb", ServerError(conn.get())};
    return false;
  }
  if (!RunScript(conn.get(), scripts + (upgradeDatabase ? "mysql_update.sql" : "mysql_new.sql"), failure)) {
    return false;
  }
  const std::string folder = in.sysroot + in.programFolder.substr(1) + "/";
  if (in.upgrade) {
    // The installed dbconfig.txt and account stay as they are.
    return ImportFreeMacList(conn.get(), folder, failure) && ImportForbidMacList(conn.get(), folder, failure) &&
           ImportFreeClientList(conn.get(), folder, failure);
  }
  const std::string password = GenerateAccountPassword();
  if (password.empty()) {
    failure = {"fail to create the qordb account", std::string("getrandom: ") + std::strerror(errno)};
    return false;
  }
  if (!SetUpAccount(conn.get(), password, failure)) return false;
  DatabaseConfig db;
  db.host = in.admin.host;
  db.port = in.admin.port;
  db.user = DB_ACCOUNT;
  db.password = password;
  db.database = DB_NAME;
  errno = 0;
  if (!SaveDatabaseConfig(folder, db)) {
    // A full disk or a damaged folder: the operator needs the system's reason, never the password.
    failure = {"fail to write dbconfig.txt",
               folder + DATABASE_CONFIG_FILE_NAME + ": " + std::strerror(errno ? errno : EIO)};
    return false;
  }
  return WritePortalLogin(in, db, failure);
}

}  // namespace qor::setup
