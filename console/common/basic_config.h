#pragma once
// The console's basic settings (config.txt) with their defaults, the file's reader and writer and the
// checks a changed setting must pass. Line numbers are config.txt's.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

  bool operator==(const BasicConfig&) const = default;
};

inline constexpr const char* BASIC_CONFIG_FILE_NAME = "config.txt";
// At most this much of config.txt is read; a larger file is hand-made and its tail is ignored.
inline constexpr std::size_t BASIC_CONFIG_MAX_BYTES = 64 * 1024;
// Texts of config.txt are single words of at most this many GBK bytes.
inline constexpr std::size_t BASIC_CONFIG_TEXT_MAX_BYTES = 99;
// The WAN bandwidth settings (lines 31, 36, 37) take 0 to 2,047 Mbps: the driver's rates are bytes
// per second in 32 bits.
inline constexpr int MAX_WAN_MBPS = 2047;
// An empty text is written as this word, and the word read on lines 1, 3 and 13 is the empty text.
inline constexpr std::string_view BASIC_CONFIG_EMPTY_TEXT = "aaaa";

// The settings of config.txt whose value a read could not take, in file order: line numbers 1 to
// 37, and BASIC_CONFIG_VISIT_LOG_PATH for the visit-log path.
using BasicConfigFaults = std::vector<int>;
inline constexpr int BASIC_CONFIG_VISIT_LOG_PATH = 0;

// Applies config.txt's bytes to config. The values are the words of the file in order, one per line: the
// first word of each line that holds one, so blank lines, blanks around a value, any line end (CR LF, LF or
// CR) and a UTF-8 byte-order mark change nothing; a line's further words are ignored, and an emptied line
// counts as a deleted one (the later values move up). Line k holds setting k, and the visit-log path stands
// before line 21: in a file of 38 values whatever it holds, unless line 10 reads 0 and the word in its
// place is a value of line 21, 0 or 1 (line 21's then, and the last value one added at the end); in a file
// that lacks a value, when line 10 reads non-zero and the word in its place is not only a number. A value
// that is not an integer in int range (a leading number counts, as "%d" reads it), a number outside the
// range its dialog allows (switches 0 or 1, line 4 1-9, line 6 3-15, line 9 1-60 minutes, line 30 1-999,
// lines 31, 36 and 37 0-2047; line 14 any) or a text that is not GBK fails for its own setting alone, as
// does a value missing at the end of the file: lines 1 to 16 and the path keep their values, lines 17 to
// 37 take their reader defaults (half-hour save 1, heartbeat 1, days 90, NAT 1 in gateway mode, the rest
// 0). A path absent while line 10 is on gives folder + "iplog.txt" and is told; one that CheckBasicSettings
// refuses while line 10 is on (only a number, a control character) keeps the path's value and is told. The
// idle time-out is read in minutes and kept in seconds; a WAN downstream below 1 sets per-user bandwidth.
// An empty first line followed by "1" and "http:///" is the file setup wrote for an empty LAN address: that
// line is the empty text. Returns the settings that failed: every damaged or out-of-range value, and a
// missing one among lines 1 to 30 and the path (lines 31 to 37 are absent from setup's file).
BasicConfigFaults ParseBasicConfig(std::string_view bytes, const std::string& folder, BasicConfig& config);
// The operator's message naming each setting of faults with its line; empty when there is none.
std::string BasicConfigFaultText(const BasicConfigFaults& faults);
// config.txt's bytes for config: 37 lines, 38 with site-visit logging on, each ending in CR LF, in
// GBK; an empty LAN, portal or router text is written "aaaa", the idle time-out in whole minutes.
std::string FormatBasicConfig(const BasicConfig& config);
// Reads folder + "config.txt" (at most 64 KB) into config, the settings that failed into faults when
// given. False when the file cannot be opened; config is then untouched.
bool LoadBasicConfig(const std::string& folder, BasicConfig& config, BasicConfigFaults* faults = nullptr);
// Replaces folder + "config.txt" as a whole. False when it cannot be written; the old file is
// intact then and the caller tells the operator.
bool SaveBasicConfig(const std::string& folder, const BasicConfig& config);

// The first rule of the basic settings that a value breaks.
enum class BasicSettingsFault {
  None,
  LanAddress,       // line 1: not a valid IPv4 address
  OnOff,            // lines 2, 5, 7, 8, 10, 11: a switch other than 0 (off) or 1 (on)
  PortalUrl,        // line 3: holds a blank or a control character, a character outside GBK, or is
                    // longer than 99 GBK bytes
  PortalUrlMissing, // line 3 empty while web login (line 2) is on
  RefreshInterval,  // line 4: not 1 to 9 seconds
  ProbeInterval,    // line 6: not 3 to 15 seconds
  IdleTimeout,      // line 9: not 1 to 60 minutes (60 to 3,600 seconds)
  RouterAddress,    // line 13, by the same rule as line 3 (in bridge mode the dialog asks for an address)
  VisitLogPath,     // the visit-log path, by the same rule as line 3, or only a number (a sign and
                    // digits) while site-visit logging is on
  VisitLogPathMissing,  // the visit-log path empty while site-visit logging (line 10) is on
};

struct BasicSettingsCheck {
  BasicSettingsFault fault = BasicSettingsFault::None;
  std::string message;  // the operator's message for the fault; empty when none
  bool Ok() const { return fault == BasicSettingsFault::None; }
};

// True when text is a dotted IPv4 address other than 0.0.0.0: one the console can bind and give the
// driver as its LAN address.
bool IsUsableLanAddress(const std::string& text);

// Checks the settings that the basic settings dialog and the remote settings command change (lines 1 to 11,
// the router of line 13 as one GBK word of at most 99 bytes or empty, and the visit-log path while
// site-visit logging is on: not empty, not only a number, one such word), in line order, and gives the
// first fault with the dialog's message. These are the ranges the console runs on; the reader of
// config.txt holds the file's numbers to them too.
BasicSettingsCheck CheckBasicSettings(const BasicConfig& config);

// The database connection settings (dbconfig.txt).
struct DatabaseConfig {
  std::string host = "localhost";
  std::string port = "3306";
  std::string user = "root";
  std::string password;
  std::string database = "qordb";

  bool operator==(const DatabaseConfig&) const = default;
};

}  // namespace qor
