#pragma once
// The portal stand-in's writes to qordb: prepaid-card activation and the queue rows (login, logout,
// addusertime, refresh) that the web portal leaves for the console.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

typedef struct st_mysql MYSQL;

namespace qor::portalsim {

struct PortalDbConfig {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user = "root";
  std::string password;
  std::string database = "qordb";
};

// Parses "USER@HOST:PORT/DATABASE" (an optional "mysql://" in front; USER@ and :PORT may be left
// out). The password never stands on the command line; the caller takes it from the environment.
std::optional<PortalDbConfig> ParseDbUrl(const std::string& url);

// A queued login as the portal writes it.
struct QueuedLogin {
  std::string ipaddr;
  std::string userId;
  std::string type = "1";
  std::uint32_t remainTime = 0;
  std::uint32_t remainData = 0;
  std::string mac;                        // written when not empty and the table has the column
  std::optional<std::string> processed;   // NULL when absent
};

// One connection, used by one thread at a time (each call locks). Texts are UTF-8 and are written
// in GBK, every value escaped.
class CPortalSimDb {
 public:
  CPortalSimDb() = default;
  ~CPortalSimDb();
  CPortalSimDb(const CPortalSimDb&) = delete;
  CPortalSimDb& operator=(const CPortalSimDb&) = delete;

  // Connects; false with a reason in error.
  bool Connect(const PortalDbConfig& config, std::string* error);

  // Activates a card: a usable `users` row (user id, login name, password) and the card marked used
  // in `batusers`.
  bool ActivateCard(const std::string& loginName, const std::string& password, const std::string& userId,
                    std::string* error);
  bool InsertLogin(const QueuedLogin& login, std::string* error);
  // flag is written only when the table has the column.
  bool InsertLogout(const std::string& ipaddr, std::uint32_t flag, std::string* error);
  // The three columns of addusertime, by position: user id, seconds, kilobytes.
  bool InsertTopUp(const std::string& userId, std::uint32_t seconds, std::uint32_t kilobytes, std::string* error);
  bool InsertRefresh(std::uint32_t flag, std::string* error);

 private:
  bool Exec(const std::string& sql, std::string* error);
  bool HasColumn(const std::string& table, const std::string& column);
  std::string Quote(const std::string& utf8);

  std::mutex mutex_;
  MYSQL* conn_ = nullptr;
};

}  // namespace qor::portalsim
