#pragma once
// The billing database qordb on the server's MariaDB: the edition script, a dedicated account with a
// password generated for this installation, dbconfig.txt and the portal's copy of the login, and on
// an upgrade the imports of the old list files. The server's root account is only used, never
// changed.

#include <mysql.h>

#include <optional>
#include <string>
#include <vector>

#include "setup/engine/web_services.h"

namespace qor::setup {

inline constexpr const char* DB_ACCOUNT = "qormonitor";
inline constexpr const char* DB_NAME = "qordb";
// Relative to the web folder, outside the document root.
inline constexpr const char* PORTAL_DB_LOGIN = "conf/qordb.ini";

// The administrator's connection: root through the local socket in the program, the private test
// server in tests. The password is empty unless the operator gives one.
struct DbAdminEndpoint {
  std::string host = "localhost";
  std::string port = "3306";
  std::string user = "root";
  std::string password;
};

// The installation's two questions to the operator.
class IInstallPrompts {
 public:
  virtual ~IInstallPrompts() = default;
  // The administrator's password after the server refused the connection: asked once, masked.
  // Nothing when the operator cancels.
  virtual std::optional<std::string> AdminPassword() = 0;
  // A new install found qordb (kept by an earlier uninstall): true keeps its rows and upgrades it.
  virtual bool KeepExistingDatabase() = 0;
};

struct SystemDatabaseInput {
  std::string sysroot;        // ends in "/"
  std::string payload;        // ends in "/"
  std::string programFolder;  // target path, no trailing "/"
  std::string webFolder;      // target path, no trailing "/"
  int edition = 0;
  bool upgrade = false;
  DbAdminEndpoint admin;
};

// The payload's folder of an edition: "hotel", "band" or "enterprise"; empty for another number.
std::string EditionFolder(int edition);
// The edition's manual, as it is named in the payload and in the program folder.
std::string EditionManual(int edition);

// 24 random bytes in base64url without padding (32 characters); empty when the system's random
// source fails.
std::string GenerateAccountPassword();

// Runs the database step; false with failure set at the first failing statement or file. Messages
// never hold the password.
bool CreateSystemDatabase(const SystemDatabaseInput& in, IInstallPrompts& prompts, StepFailure& failure);

// The three imports of the old list files of folder (full path ending in "/") over an open
// connection using qordb. A missing file imports nothing; a row whose MAC (or address) the table
// already holds is not inserted again, so a second upgrade adds nothing. False with failure set at
// the first refused row.
bool ImportFreeMacList(MYSQL* conn, const std::string& folder, StepFailure& failure);
bool ImportForbidMacList(MYSQL* conn, const std::string& folder, StepFailure& failure);
bool ImportFreeClientList(MYSQL* conn, const std::string& folder, StepFailure& failure);

// One row of an old list: a MAC (or address), its name and, for freeclient.txt, the bandwidth class.
struct LegacyListRow {
  std::string value;
  std::string name;
  int bandClass = 0;
  bool operator==(const LegacyListRow&) const = default;
};
// The rows of passmac.txt or forbidmac.txt, of freeclient.txt: tokens decoded from GBK.
std::vector<LegacyListRow> ParseMacList(const std::string& bytes);
std::vector<LegacyListRow> ParseFreeClientList(const std::string& bytes);

}  // namespace qor::setup
