#pragma once
// The console's basic settings (config.txt) with their defaults. Line numbers are config.txt's.

#include <string>

namespace qor {

struct BasicConfig {
  std::string lanAddress;          // 1  server's LAN IPv4 address
  int webLogin = 0;                // 2  HTTP redirect of unauthenticated clients
  std::string portalUrl;           // 3
  int refreshInterval = 3;         // 4  seconds, period of timer 1
  int arpProbing = 0;              // 5
  int probeInterval = 3;           // 6  seconds
  int accessRules = 0;             // 7  per-user access rules
  int clientAntiProxy = 0;         // 8
  int idleTimeout = 900;           // 9  seconds here; minutes in the file
  int siteLogging = 0;             // 10 site-visit logging
  int bandwidthManagement = 0;     // 11
  int mode = 0;                    // 12 0 gateway (routing), 1 bridge
  std::string routerAddress;       // 13 bridge mode uplink router
  int line14 = 0;                  // 14 kept and written back
  int clientIsolation = 0;         // 15
  int plugPlay = 0;                // 16
  int minusOneMinute = 0;          // 17
  int dnsTakeover = 0;             // 18
  int radius = 0;                  // 19
  int arpVirusProtection = 0;      // 20
  std::string visitLogPath = "c:\\qormonitor\\iplog.txt";  // present when line 10 is on
  int logStore = 0;                // 21 0 file, 1 database
  int defaultOpenSites = 0;        // 22
  int perUserBandwidth = 0;        // 23
  int dialUpClient = 0;            // 24 the login client is supported
  int ipMacContinuity = 0;         // 25
  int halfHourSave = 1;            // 26
  int discounts = 0;               // 27
  int heartbeat = 1;               // 28
  int urlLogging = 0;              // 29
  int daysToKeep = 90;             // 30
  int wanDownstream = 0;           // 31 Mbps
  int upnp = 0;                    // 32
  int clientPppoe = 0;             // 33
  int nat = 0;                     // 34
  int wanSegmentHosts = 0;         // 35
  int wanSegmentMax = 0;           // 36 Mbps
  int wanUpstream = 0;             // 37 Mbps
};

// The database connection settings (dbconfig.txt).
struct DatabaseConfig {
  std::string host = "localhost";
  std::string port = "3306";
  std::string user = "root";
  std::string password;
  std::string database = "qordb";
};

}  // namespace qor
