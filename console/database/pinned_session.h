#pragma once
// One connection to the billing database with the session every program of the system expects:
// gb2312 on the wire, strict values, bounded lock waits and autocommit.

#include <mysql.h>

#include <string>
#include <vector>

namespace qor {

// The account as dbconfig.txt holds it, in UTF-8.
struct DbLogin {
  std::string host, port, user, password, database;
};

// The statements that pin a new session, in the order they are sent.
extern const char* const PINNED_SESSION_STATEMENTS[3];

// Opens and pins a connection: connect time-out 5 s, read and write time-outs 30 s, character set
// gb2312; the account texts go to the server in GBK (an empty database selects none); the port is
// the text's number, 0 to 65535, and "localhost" with "3306" takes the local socket. Then the pinning
// statements and autocommit. Null on a failed connect, with the library's text in error (never the
// password). A refused pinning statement does not fail the open: its text goes to pinErrors.
MYSQL* OpenPinnedSession(const DbLogin& login, std::string& error, std::vector<std::string>* pinErrors = nullptr);

}  // namespace qor
