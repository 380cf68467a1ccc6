#include "console/common/basic_config.h"

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/common/settings_file.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

const std::string FOLDER = "/srv/qor/";

// A readable form of a whole configuration for failure messages.
std::string Describe(const BasicConfig& c) { return FormatBasicConfig(c) + "path=" + c.visitLogPath; }

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> out;
  for (auto line : SplitSettingsLines(bytes)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
  }
  return out;
}

// Every setting away from its default and its reader default, so a kept value, a reader default and
// a value read from the file all look different. Site-visit logging on: the file has 38 lines.
BasicConfig Distinct() {
  BasicConfig c;
  c.lanAddress = "192.168.10.1";
  c.webLogin = 1;
  c.portalUrl = "http://192.168.10.2/login/";
  c.refreshInterval = 5;
  c.arpProbing = 1;
  c.probeInterval = 7;
  c.accessRules = 1;
  c.clientAntiProxy = 1;
  c.idleTimeout = 1200;
  c.siteLogging = 1;
  c.bandwidthManagement = 1;
  c.mode = 1;
  c.routerAddress = "192.168.10.254";
  c.line14 = 14;
  c.clientIsolation = 1;
  c.plugPlay = 1;
  c.minusOneMinute = 1;
  c.dnsTakeover = 0;
  c.radius = 1;
  c.arpVirusProtection = 1;
  c.visitLogPath = "/var/log/qor/iplog.xls";
  c.logStore = 1;
  c.defaultOpenSites = 1;
  c.perUserBandwidth = 0;
  c.dialUpClient = 1;
  c.ipMacContinuity = 1;
  c.halfHourSave = 0;
  c.discounts = 1;
  c.heartbeat = 0;
  c.urlLogging = 1;
  c.daysToKeep = 30;
  c.wanDownstream = 20;
  c.upnp = 1;
  c.clientPppoe = 1;
  c.nat = 1;
  c.wanSegmentHosts = 1;
  c.wanSegmentMax = 7;
  c.wanUpstream = 3;
  return c;
}

struct FormatCase {
  int line;
  std::function<void(BasicConfig&)> set;            // applied to the defaults before writing
  std::vector<std::string> fileLines;               // the expected file, without the CR LFs
  std::function<void(BasicConfig&)> readBackDiffers;  // applied to the written values: the read-back
};

TEST(BasicConfigFile, WrittenBytesAndValuesReadBack) {
  const std::vector<std::string> defaults20 = {"aaaa", "0", "aaaa", "3", "0", "3", "0", "0", "15", "0",
                                               "0",    "0", "aaaa", "0", "0", "0", "0", "0", "0",  "0"};
  const std::vector<std::string> defaults21to37 = {"0", "0", "0", "0", "0", "1", "0", "1", "0",
                                                   "90", "0", "0", "0", "0", "0", "0", "0"};
  auto with = [&](std::vector<std::string> first20, std::vector<std::string> middle,
                  std::vector<std::string> last17) {
    first20.insert(first20.end(), middle.begin(), middle.end());
    first20.insert(first20.end(), last17.begin(), last17.end());
    return first20;
  };
  auto replaced = [](std::vector<std::string> lines, std::size_t fileLine, std::string text) {
    lines[fileLine - 1] = std::move(text);
    return lines;
  };
  const FormatCase cases[] = {
      // Defaults: empty texts as "aaaa", idle 900 s as 15 minutes; a WAN downstream of 0 reads back
      // as per-user bandwidth.
      {__LINE__, [](BasicConfig&) {}, with(defaults20, {}, defaults21to37),
       [](BasicConfig& c) { c.perUserBandwidth = 1; }},
      // Line 10 on: the path stands between lines 20 and 21, 38 lines in all.
      {__LINE__,
       [](BasicConfig& c) {
         c.siteLogging = 1;
         c.visitLogPath = "/var/log/qor/iplog.xls";
         c.wanDownstream = 10;
       },
       with(replaced(defaults20, 10, "1"), {"/var/log/qor/iplog.xls"}, replaced(defaults21to37, 11, "10")),
       [](BasicConfig&) {}},
      // Line 10 off: the path is neither written nor read back.
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "/elsewhere/iplog.xls"; }, with(defaults20, {}, defaults21to37),
       [](BasicConfig& c) {
         c.perUserBandwidth = 1;
         c.visitLogPath = FOLDER + "iplog.xls";
       }},
      // Idle 119 s is written as 1 minute and read back as 60 s.
      {__LINE__, [](BasicConfig& c) { c.idleTimeout = 119; }, with(replaced(defaults20, 9, "1"), {}, defaults21to37),
       [](BasicConfig& c) {
         c.idleTimeout = 60;
         c.perUserBandwidth = 1;
       }},
      // Texts in GBK; negative and large numbers as "%d", read back as the reader defaults where they
      // lie outside the range their dialog allows (0-2047 Mbps).
      {__LINE__,
       [](BasicConfig& c) {
         c.lanAddress = "10.0.0.1";
         c.portalUrl = "http://门户/";
         c.routerAddress = "10.0.0.254";
         c.wanUpstream = -5;
         c.wanDownstream = 2147483647;
       },
       with(replaced(replaced(replaced(defaults20, 1, "10.0.0.1"), 3, "http://\xc3\xc5\xbb\xa7/"), 13, "10.0.0.254"), {},
            replaced(replaced(defaults21to37, 11, "2147483647"), 17, "-5")),
       [](BasicConfig& c) {
         c.wanUpstream = 0;
         c.wanDownstream = 0;
         c.perUserBandwidth = 1;
       }},
      // A text with a line end keeps to its line, so nothing after it moves.
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a/\r\n1"; },
       with(replaced(defaults20, 3, "http://a/"), {}, defaults21to37),
       [](BasicConfig& c) {
         c.portalUrl = "http://a/";
         c.perUserBandwidth = 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    BasicConfig written;
    written.visitLogPath = FOLDER + "iplog.xls";
    c.set(written);
    const std::string bytes = FormatBasicConfig(written);
    EXPECT_EQ(bytes, JoinLines(c.fileLines));
    BasicConfig read;
    read.visitLogPath = FOLDER + "iplog.xls";
    ParseBasicConfig(bytes, FOLDER, read);
    BasicConfig expected = written;
    c.readBackDiffers(expected);
    EXPECT_EQ(read, expected) << Describe(read) << "\nexpected\n" << Describe(expected);
  }
}

struct MalformedCase {
  int line;
  std::size_t fileLine;                    // line of Distinct()'s 38-line file to replace (1-based)
  std::optional<std::string> replacement;  // its new bytes, without the line end; nothing: deleted
  std::function<void(BasicConfig&)> change;  // the one setting that differs from Distinct()
  BasicConfigFaults faults;                // the settings the read reports
};

TEST(BasicConfigFile, AMalformedLineChangesOnlyItsOwnSetting) {
  const BasicConfig prior = [] {
    BasicConfig c;
    c.visitLogPath = FOLDER + "iplog.xls";
    return c;
  }();
  const MalformedCase cases[] = {
      {__LINE__, 1, "\xff\xfe", [&](BasicConfig& c) { c.lanAddress = prior.lanAddress; }, {1}},
      {__LINE__, 1, std::string("1.2.3.4\0x", 9), [&](BasicConfig& c) { c.lanAddress = prior.lanAddress; }, {1}},
      {__LINE__, 3, std::string(150, 'u'), [](BasicConfig& c) { c.portalUrl = std::string(99, 'u'); }, {}},
      {__LINE__, 3, "aaaa", [](BasicConfig& c) { c.portalUrl.clear(); }, {}},
      {__LINE__, 3, "http://x/ trailing words", [](BasicConfig& c) { c.portalUrl = "http://x/"; }, {}},
      {__LINE__, 4, "\t8", [](BasicConfig& c) { c.refreshInterval = 8; }, {}},
      {__LINE__, 4, "6abc", [](BasicConfig& c) { c.refreshInterval = 6; }, {}},
      {__LINE__, 9, "abc", [&](BasicConfig& c) { c.idleTimeout = prior.idleTimeout; }, {9}},
      {__LINE__, 9, "99999999", [&](BasicConfig& c) { c.idleTimeout = prior.idleTimeout; }, {9}},
      {__LINE__, 12, "abc", [&](BasicConfig& c) { c.mode = prior.mode; }, {12}},
      {__LINE__, 14, "99999999999", [&](BasicConfig& c) { c.line14 = prior.line14; }, {14}},
      {__LINE__, 13, "aaaa", [](BasicConfig& c) { c.routerAddress.clear(); }, {}},
      {__LINE__, 17, "x", [](BasicConfig& c) { c.minusOneMinute = 0; }, {17}},
      {__LINE__, 18, "x", [](BasicConfig& c) { c.dnsTakeover = 1; }, {18}},
      // The path line left out, or standing where a number stands: the default path, and line 21
      // still reads its own value.
      {__LINE__, 21, std::nullopt, [](BasicConfig& c) { c.visitLogPath = FOLDER + "iplog.txt"; },
       {BASIC_CONFIG_VISIT_LOG_PATH}},
      {__LINE__, 21, "\xff\xff", [&](BasicConfig& c) { c.visitLogPath = prior.visitLogPath; },
       {BASIC_CONFIG_VISIT_LOG_PATH}},
      // A path of digits that an earlier console saved: in a file of all 38 values it stands in the
      // path's place, so line 21 keeps its own value; the checks of the dialogs and the remote command
      // refuse it, so it is told and the path keeps its value. So is one with a control character.
      {__LINE__, 21, "2024", [&](BasicConfig& c) { c.visitLogPath = prior.visitLogPath; },
       {BASIC_CONFIG_VISIT_LOG_PATH}},
      {__LINE__, 21, "-7", [&](BasicConfig& c) { c.visitLogPath = prior.visitLogPath; },
       {BASIC_CONFIG_VISIT_LOG_PATH}},
      {__LINE__, 21, "/var/log/\x01ip.xls", [&](BasicConfig& c) { c.visitLogPath = prior.visitLogPath; },
       {BASIC_CONFIG_VISIT_LOG_PATH}},
      {__LINE__, 21, "2024.xls", [](BasicConfig& c) { c.visitLogPath = "2024.xls"; }, {}},
      // Line 10 damaged ("on" for "1"): only site-visit logging keeps its value; the path is read.
      {__LINE__, 10, "on", [&](BasicConfig& c) { c.siteLogging = prior.siteLogging; }, {10}},
      {__LINE__, 27, "?", [](BasicConfig& c) { c.halfHourSave = 1; }, {26}},
      {__LINE__, 29, "-", [](BasicConfig& c) { c.heartbeat = 1; }, {28}},
      {__LINE__, 31, "ninety", [](BasicConfig& c) { c.daysToKeep = 90; }, {30}},
      {__LINE__, 32, "none",
       [](BasicConfig& c) {
         c.wanDownstream = 0;
         c.perUserBandwidth = 1;
       },
       {31}},
      {__LINE__, 35, "?", [](BasicConfig& c) { c.nat = 0; }, {34}},  // bridge mode: NAT's default is 0
      // The last line left out: its reader default, not told (setup's file ends before it too).
      {__LINE__, 38, std::nullopt, [](BasicConfig& c) { c.wanUpstream = 0; }, {}},
  };
  const std::vector<std::string> good = LinesOf(FormatBasicConfig(Distinct()));
  ASSERT_EQ(good.size(), 38u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = good;
    if (c.replacement) {
      lines[c.fileLine - 1] = *c.replacement;
    } else {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(c.fileLine - 1));
    }
    BasicConfig read = prior;
    EXPECT_EQ(ParseBasicConfig(JoinLines(lines), FOLDER, read), c.faults);
    BasicConfig expected = Distinct();
    c.change(expected);
    EXPECT_EQ(read, expected) << Describe(read) << "\nexpected\n" << Describe(expected);
  }
}

// Every value of a 38-line file damaged, out of the range its dialog allows, and (text lines) emptied,
// one at a time: a damaged or out-of-range value changes its own setting alone (kept or its reader
// default, and told); an emptied line reads as the same file with that line deleted.
TEST(BasicConfigFile, EachValueDamagedEmptiedOrOutOfRangeChangesOnlyItsSetting) {
  struct Setting {
    int setting;                      // config.txt line; BASIC_CONFIG_VISIT_LOG_PATH for the path
    int BasicConfig::*number;         // nullptr for a text
    std::string BasicConfig::*text;   // nullptr for a number
    int readerDefault;                // lines 17 to 37; lines 1 to 16 keep the prior value
    int low;
    int high;
  };
  constexpr int ANY = 0;
  using B = BasicConfig;
  const Setting settings[] = {
      {1, nullptr, &B::lanAddress, 0, 0, 0},
      {2, &B::webLogin, nullptr, ANY, 0, 1},
      {3, nullptr, &B::portalUrl, 0, 0, 0},
      {4, &B::refreshInterval, nullptr, ANY, 1, 9},
      {5, &B::arpProbing, nullptr, ANY, 0, 1},
      {6, &B::probeInterval, nullptr, ANY, 3, 15},
      {7, &B::accessRules, nullptr, ANY, 0, 1},
      {8, &B::clientAntiProxy, nullptr, ANY, 0, 1},
      {9, &B::idleTimeout, nullptr, ANY, 1, 60},
      {10, &B::siteLogging, nullptr, ANY, 0, 1},
      {11, &B::bandwidthManagement, nullptr, ANY, 0, 1},
      {12, &B::mode, nullptr, ANY, 0, 1},
      {13, nullptr, &B::routerAddress, 0, 0, 0},
      {14, &B::line14, nullptr, ANY, INT_MIN, INT_MAX},
      {15, &B::clientIsolation, nullptr, ANY, 0, 1},
      {16, &B::plugPlay, nullptr, ANY, 0, 1},
      {17, &B::minusOneMinute, nullptr, 0, 0, 1},
      {18, &B::dnsTakeover, nullptr, 1, 0, 1},
      {19, &B::radius, nullptr, 0, 0, 1},
      {20, &B::arpVirusProtection, nullptr, 0, 0, 1},
      {BASIC_CONFIG_VISIT_LOG_PATH, nullptr, &B::visitLogPath, 0, 0, 0},
      {21, &B::logStore, nullptr, 0, 0, 1},
      {22, &B::defaultOpenSites, nullptr, 0, 0, 1},
      {23, &B::perUserBandwidth, nullptr, 0, 0, 1},
      {24, &B::dialUpClient, nullptr, 0, 0, 1},
      {25, &B::ipMacContinuity, nullptr, 0, 0, 1},
      {26, &B::halfHourSave, nullptr, 1, 0, 1},
      {27, &B::discounts, nullptr, 0, 0, 1},
      {28, &B::heartbeat, nullptr, 1, 0, 1},
      {29, &B::urlLogging, nullptr, 0, 0, 1},
      {30, &B::daysToKeep, nullptr, 90, 1, 999},
      {31, &B::wanDownstream, nullptr, 0, 0, 2047},
      {32, &B::upnp, nullptr, 0, 0, 1},
      {33, &B::clientPppoe, nullptr, 0, 0, 1},
      {34, &B::nat, nullptr, 0, 0, 1},  // bridge mode: NAT's reader default is 0
      {35, &B::wanSegmentHosts, nullptr, 0, 0, 1},
      {36, &B::wanSegmentMax, nullptr, 0, 0, 2047},
      {37, &B::wanUpstream, nullptr, 0, 0, 2047},
  };
  const BasicConfig prior = [] {  // the console's values before the read, as at start-up
    BasicConfig c;
    c.visitLogPath = FOLDER + "iplog.xls";
    return c;
  }();
  const std::vector<std::string> good = LinesOf(FormatBasicConfig(Distinct()));
  ASSERT_EQ(good.size(), std::size(settings));
  auto read = [&](const std::vector<std::string>& lines, BasicConfigFaults* faults = nullptr) {
    BasicConfig config = prior;
    const BasicConfigFaults found = ParseBasicConfig(JoinLines(lines), FOLDER, config);
    if (faults != nullptr) *faults = found;
    return config;
  };
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    const Setting& s = settings[i];
    SCOPED_TRACE("file line " + std::to_string(i + 1));
    // What a failed value gives: the prior value (lines 1 to 16, the path) or the reader default.
    BasicConfig failed = Distinct();
    if (s.text != nullptr) {
      failed.*s.text = prior.*s.text;
    } else {
      failed.*s.number = s.setting <= 16 ? prior.*s.number : s.readerDefault;
      if (s.setting == 31) failed.perUserBandwidth = 1;  // a WAN downstream below 1 sets per-user bandwidth
    }
    std::vector<std::string> bad;
    if (s.text != nullptr) {
      bad = {"\xff\xfe", std::string("a\0b", 3)};  // not GBK, a NUL
    } else {
      bad = {"on", "x1", "-", "99999999999"};  // line 10's "on" for "1" among them
      if (s.low != INT_MIN) bad.push_back(std::to_string(s.low - 1));
      if (s.high != INT_MAX) bad.push_back(std::to_string(s.high + 1));
    }
    for (const std::string& value : bad) {
      SCOPED_TRACE("value \"" + value + "\"");
      std::vector<std::string> lines = good;
      lines[i] = value;
      BasicConfigFaults faults;
      const BasicConfig got = read(lines, &faults);
      EXPECT_EQ(got, failed) << Describe(got) << "\nexpected\n" << Describe(failed);
      EXPECT_EQ(faults, BasicConfigFaults{s.setting});
      EXPECT_NE(BasicConfigFaultText(faults).find("无效、超出范围或缺失"), std::string::npos);
    }
    if (s.number != nullptr && s.low != INT_MIN) {  // the ends of the range are read as they stand
      for (const int value : {s.low, s.high}) {
        std::vector<std::string> lines = good;
        lines[i] = std::to_string(value);
        const BasicConfig got = read(lines);
        EXPECT_EQ(got.*s.number, s.setting == 9 ? value * 60 : value);
      }
    }
    if (s.text != nullptr) {
      // Emptied: as the README says, the line counts as deleted and the later values move up.
      std::vector<std::string> emptied = good;
      emptied[i] = "  ";
      std::vector<std::string> deleted = good;
      deleted.erase(deleted.begin() + static_cast<std::ptrdiff_t>(i));
      BasicConfigFaults emptiedFaults;
      BasicConfigFaults deletedFaults;
      const BasicConfig fromEmptied = read(emptied, &emptiedFaults);
      EXPECT_EQ(fromEmptied, read(deleted, &deletedFaults)) << Describe(fromEmptied);
      EXPECT_EQ(emptiedFaults, deletedFaults);
      EXPECT_FALSE(emptiedFaults.empty()) << "a moved value is told";
    }
  }
}

// How a hand-edited file may be laid out: none of it changes a setting or is reported.
TEST(BasicConfigFile, LayoutOfAHandEditedFileChangesNoSetting) {
  const std::vector<std::string> good = LinesOf(FormatBasicConfig(Distinct()));
  auto joined = [&](std::string_view end) {
    std::string out;
    for (const auto& l : good) out += l + std::string(end);
    return out;
  };
  auto spaced = [&](const std::string& before, const std::string& after) {
    std::string out;
    for (const auto& l : good) out += before + l + after + "\r\n";
    return out;
  };
  struct Case {
    int line;
    std::string bytes;
  } cases[] = {
      {__LINE__, joined("\r\n")},
      {__LINE__, joined("\n")},
      {__LINE__, joined("\r")},
      {__LINE__, joined("\n\r")},
      {__LINE__, joined("\r\n").substr(0, joined("\r\n").size() - 2)},  // no line end after the last
      {__LINE__, "\xEF\xBB\xBF" + joined("\r\n")},
      {__LINE__, "\xEF\xBB\xBF" + joined("\n")},
      {__LINE__, "\r\n\r\n" + joined("\r\n\r\n") + "\r\n\r\n\r\n"},  // blank lines everywhere
      {__LINE__, " \t\r\n" + joined("\r\n  \t \r\n")},                   // lines of blanks only
      {__LINE__, spaced("  ", "\t ")},                                          // blanks around values
      {__LINE__, spaced("", "  ; a comment")},                                  // words after a value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    BasicConfig read;
    read.visitLogPath = FOLDER + "iplog.xls";
    EXPECT_EQ(ParseBasicConfig(c.bytes, FOLDER, read), BasicConfigFaults{});
    EXPECT_EQ(read, Distinct()) << Describe(read);
  }
  // The blank line of the operator, before the idle time-out, no longer shifts it, NAT, the
  // path or the days to keep.
  BasicConfig gateway = Distinct();
  gateway.mode = 0;
  std::vector<std::string> lines = LinesOf(FormatBasicConfig(gateway));
  lines.insert(lines.begin() + 7, "");
  BasicConfig read;
  EXPECT_TRUE(ParseBasicConfig(JoinLines(lines), FOLDER, read).empty());
  EXPECT_EQ(read, gateway) << Describe(read);
}

// A value line added after the last one (a note, a setting of a later version) is ignored, with or
// without the path in the file; line 10 switched off by hand leaves the path a path, digits or not.
TEST(BasicConfigFile, AValueAddedAtTheEndMovesNothing) {
  BasicConfig withoutPath = Distinct();
  withoutPath.siteLogging = 0;
  withoutPath.visitLogPath = FOLDER + "iplog.xls";  // the console's value before the read stays
  BasicConfig switchedOff = Distinct();
  switchedOff.siteLogging = 0;
  std::vector<std::string> switchedOffLines = LinesOf(FormatBasicConfig(Distinct()));
  switchedOffLines[9] = "0";
  struct Case {
    int line;
    std::vector<std::string> lines;
    BasicConfig expected;
  };
  std::vector<Case> cases;
  for (const std::string& added : {"end", "5", "0", "-1"}) {
    std::vector<std::string> lines = LinesOf(FormatBasicConfig(withoutPath));
    ASSERT_EQ(lines.size(), 37u);
    lines.push_back(added);
    cases.push_back({__LINE__, lines, withoutPath});
    lines = LinesOf(FormatBasicConfig(Distinct()));
    lines.push_back(added);
    cases.push_back({__LINE__, lines, Distinct()});
  }
  cases.push_back({__LINE__, switchedOffLines, switchedOff});
  // ... also a path of digits an earlier console saved: it is no value line 21 takes.
  switchedOffLines[20] = "2024";
  switchedOff.visitLogPath = "2024";
  cases.push_back({__LINE__, switchedOffLines, switchedOff});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + ": last line " + c.lines.back());
    BasicConfig read;
    read.visitLogPath = FOLDER + "iplog.xls";
    EXPECT_EQ(ParseBasicConfig(JoinLines(c.lines), FOLDER, read), BasicConfigFaults{});
    EXPECT_EQ(read, c.expected) << Describe(read);
  }
}

TEST(BasicConfigFile, ShortAndHandMadeFiles) {
  // A 20-line file in gateway mode: lines 21 to 37 take their reader defaults, whatever they held.
  BasicConfig gateway = Distinct();
  gateway.mode = 0;
  gateway.siteLogging = 0;
  std::vector<std::string> lines = LinesOf(FormatBasicConfig(gateway));
  lines.resize(20);
  BasicConfig read = Distinct();
  ParseBasicConfig(JoinLines(lines), FOLDER, read);
  BasicConfig expected = gateway;
  expected.logStore = 0;
  expected.defaultOpenSites = 0;
  expected.perUserBandwidth = 1;  // WAN downstream 0
  expected.dialUpClient = 0;
  expected.ipMacContinuity = 0;
  expected.halfHourSave = 1;
  expected.discounts = 0;
  expected.heartbeat = 1;
  expected.urlLogging = 0;
  expected.daysToKeep = 90;
  expected.wanDownstream = 0;
  expected.upnp = 0;
  expected.clientPppoe = 0;
  expected.nat = 1;
  expected.wanSegmentHosts = 0;
  expected.wanSegmentMax = 0;
  expected.wanUpstream = 0;
  EXPECT_EQ(read, expected) << Describe(read);

  // The same in bridge mode: NAT 0.
  lines[11] = "1";
  read = Distinct();
  ParseBasicConfig(JoinLines(lines), FOLDER, read);
  EXPECT_EQ(read.mode, 1);
  EXPECT_EQ(read.nat, 0);

  // The file an earlier setup wrote for an empty LAN address: line 1 empty, lines 31 to 37 absent;
  // LF-only and CR-only line ends read alike, and nothing is reported.
  const std::string setup =
      "\r\n1\r\nhttp:///\r\n3\r\n0\r\n3\r\n0\r\n0\r\n30\r\n0\r\n0\r\n0\r\naaaa\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"
      "0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n90\r\n";
  std::string lf = setup;
  std::erase(lf, '\r');
  std::string cr = setup;
  std::erase(cr, '\n');
  for (const std::string& bytes : {setup, lf, cr}) {
    BasicConfig fromSetup;
    fromSetup.visitLogPath = FOLDER + "iplog.xls";
    EXPECT_EQ(ParseBasicConfig(bytes, FOLDER, fromSetup), BasicConfigFaults{});
    EXPECT_EQ(fromSetup.lanAddress, "");
    EXPECT_EQ(fromSetup.webLogin, 1);
    EXPECT_EQ(fromSetup.portalUrl, "http:///");
    EXPECT_EQ(fromSetup.idleTimeout, 1800);
    EXPECT_EQ(fromSetup.routerAddress, "");
    EXPECT_EQ(fromSetup.halfHourSave, 1);
    EXPECT_EQ(fromSetup.daysToKeep, 90);
    EXPECT_EQ(fromSetup.perUserBandwidth, 1);
    EXPECT_EQ(fromSetup.nat, 1);
    EXPECT_EQ(fromSetup.visitLogPath, FOLDER + "iplog.xls");
  }

  // Line 10 on but the file ends before the path: the path becomes iplog.txt in the program folder,
  // and what lines 1 to 30 miss is reported.
  read = BasicConfig();
  BasicConfigFaults missing;  // in file order: the path stands before line 21
  for (int k = 11; k <= 30; ++k) {
    if (k == 21) missing.push_back(BASIC_CONFIG_VISIT_LOG_PATH);
    missing.push_back(k);
  }
  EXPECT_EQ(ParseBasicConfig("1.2.3.4\n0\naaaa\n3\n0\n3\n0\n0\n15\n1\n", FOLDER, read), missing);
  EXPECT_EQ(read.siteLogging, 1);
  EXPECT_EQ(read.visitLogPath, FOLDER + "iplog.txt");

  // A console that saved an empty path with site-visit logging on wrote it as an empty line: read as
  // before, the default path with line 21 in place.
  BasicConfig emptyPath = Distinct();
  emptyPath.visitLogPath.clear();
  read = BasicConfig();
  EXPECT_EQ(ParseBasicConfig(FormatBasicConfig(emptyPath), FOLDER, read),
            BasicConfigFaults{BASIC_CONFIG_VISIT_LOG_PATH});
  emptyPath.visitLogPath = FOLDER + "iplog.txt";
  EXPECT_EQ(read, emptyPath) << Describe(read);

  // Any size: only the lines that matter are looked at, and nothing is shifted by a huge line.
  std::vector<std::string> huge = LinesOf(FormatBasicConfig(Distinct()));
  huge[1] = std::string(100000, '7');
  read = BasicConfig();
  ParseBasicConfig(JoinLines(huge), FOLDER, read);
  BasicConfig hugeExpected = Distinct();
  hugeExpected.webLogin = 0;  // kept: the number is outside int
  EXPECT_EQ(read, hugeExpected) << Describe(read);
}

TEST(BasicConfigFile, LoadAndSaveKeepOtherLinesOfADamagedFile) {
  test::TempHome home;
  BasicConfig original = Distinct();
  original.siteLogging = 0;
  std::vector<std::string> lines = LinesOf(FormatBasicConfig(original));
  lines[0] = "\xff\xfe";
  lines[11] = "abc";
  home.Write("config.txt", JoinLines(lines));

  BasicConfig view;  // the console's defaults, as at start-up
  view.visitLogPath = home.Path() + "iplog.xls";
  BasicConfigFaults faults;
  ASSERT_TRUE(LoadBasicConfig(home.Path(), view, &faults));
  EXPECT_EQ(faults, (BasicConfigFaults{1, 12}));
  const std::string told = BasicConfigFaultText(faults);
  EXPECT_NE(told.find("第1行 绑定网卡IP地址\r\n第12行 服务器运行模式"), std::string::npos) << told;
  EXPECT_EQ(BasicConfigFaultText({}), "");
  EXPECT_NE(BasicConfigFaultText({BASIC_CONFIG_VISIT_LOG_PATH, 34}).find("用户访问网站日志记录保存文件\r\n第34行 启用NAT"),
            std::string::npos);
  ASSERT_TRUE(SaveBasicConfig(home.Path(), view));
  const std::vector<std::string> saved = LinesOf(home.Read("config.txt"));
  ASSERT_EQ(saved.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i + 1);
    if (i == 0) {
      EXPECT_EQ(saved[i], "aaaa");
    } else if (i == 11) {
      EXPECT_EQ(saved[i], "0");
    } else {
      EXPECT_EQ(saved[i], lines[i]);
    }
  }
}

TEST(BasicConfigFile, MissingFileAndFailedWrite) {
  test::TempHome home;
  BasicConfig config = Distinct();
  EXPECT_FALSE(LoadBasicConfig(home.Path(), config));
  EXPECT_EQ(config, Distinct()) << "a missing file leaves every value";

  ASSERT_TRUE(SaveBasicConfig(home.Path(), config));
  EXPECT_EQ(home.Read("config.txt"), FormatBasicConfig(config));
  EXPECT_FALSE(SaveBasicConfig(home.Path() + "missing/", config));
  // A directory in the file's place cannot be replaced: the write fails and leaves what was there.
  test::TempHome other;
  ASSERT_EQ(::mkdir(other.File("config.txt").c_str(), 0755), 0);
  EXPECT_FALSE(SaveBasicConfig(other.Path(), config));
  struct stat st {};
  ASSERT_EQ(::stat(other.File("config.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

struct CheckCase {
  int line;
  std::function<void(BasicConfig&)> set;
  BasicSettingsFault fault;
};

TEST(BasicSettingsCheck, RulesOfTheBasicSettings) {
  const CheckCase cases[] = {
      {__LINE__, [](BasicConfig&) {}, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.lanAddress = ""; }, BasicSettingsFault::LanAddress},
      {__LINE__, [](BasicConfig& c) { c.lanAddress = "192.168.1"; }, BasicSettingsFault::LanAddress},
      {__LINE__, [](BasicConfig& c) { c.lanAddress = "192.168.1.256"; }, BasicSettingsFault::LanAddress},
      {__LINE__, [](BasicConfig& c) { c.lanAddress = "0.0.0.0"; }, BasicSettingsFault::LanAddress},
      {__LINE__, [](BasicConfig& c) { c.lanAddress = "aaaa"; }, BasicSettingsFault::LanAddress},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a b/"; }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a/\n"; }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = std::string(99, 'u'); }, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = std::string(100, 'u'); }, BasicSettingsFault::PortalUrl},
      // Bytes config.txt cannot keep: a NUL ends the value on reading, other controls are invisible,
      // characters outside GBK are saved as "?". "€" and the full GBK range are kept.
      {__LINE__, [](BasicConfig& c) { c.portalUrl = std::string("http://a/\0b", 11); }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = std::string(1, '\0'); }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a/\x01"; }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a/\x1b[0m"; }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a/\x7f"; }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a/\xc2\x85"; }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://门户.例子/\xf0\x9f\x98\x80登录?a=b"; },
       BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://a/\xf0\xaa\x9a\xa5"; }, BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = "http://门户.例子/登录?a=b&c=€"; }, BasicSettingsFault::None},
      // The router is written in gateway mode too, where the dialog asks for no address: what was
      // typed in bridge mode must still read back as itself.
      {__LINE__,
       [](BasicConfig& c) {
         c.mode = 0;
         c.routerAddress = "10.0.0.1 x";
       },
       BasicSettingsFault::RouterAddress},
      {__LINE__,
       [](BasicConfig& c) {
         c.mode = 0;
         c.routerAddress = "10.0.0.\xf0\x9f\x98\x80";
       },
       BasicSettingsFault::RouterAddress},
      {__LINE__, [](BasicConfig& c) { c.routerAddress = std::string(100, '1'); }, BasicSettingsFault::RouterAddress},
      {__LINE__,
       [](BasicConfig& c) {
         c.mode = 0;
         c.routerAddress = "";
       },
       BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = std::string("/var/log/ip\0.xls", 16); },
       BasicSettingsFault::VisitLogPath},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "/var/log/\xf0\x9f\x98\x80.xls"; },
       BasicSettingsFault::VisitLogPath},
      // The limit counts GBK bytes: 49 two-byte characters and a letter make 99 (148 bytes of
      // UTF-8), 50 characters make 100.
      {__LINE__,
       [](BasicConfig& c) {
         c.portalUrl = "a";
         for (int i = 0; i < 49; ++i) c.portalUrl += "门";
       },
       BasicSettingsFault::None},
      {__LINE__,
       [](BasicConfig& c) {
         c.portalUrl.clear();
         for (int i = 0; i < 50; ++i) c.portalUrl += "门";
       },
       BasicSettingsFault::PortalUrl},
      {__LINE__, [](BasicConfig& c) { c.portalUrl = ""; }, BasicSettingsFault::PortalUrlMissing},
      {__LINE__,
       [](BasicConfig& c) {
         c.portalUrl = "";
         c.webLogin = 0;
       },
       BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.refreshInterval = 0; }, BasicSettingsFault::RefreshInterval},
      {__LINE__, [](BasicConfig& c) { c.refreshInterval = 1; }, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.refreshInterval = 9; }, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.refreshInterval = 10; }, BasicSettingsFault::RefreshInterval},
      {__LINE__, [](BasicConfig& c) { c.probeInterval = 2; }, BasicSettingsFault::ProbeInterval},
      {__LINE__, [](BasicConfig& c) { c.probeInterval = 15; }, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.probeInterval = 16; }, BasicSettingsFault::ProbeInterval},
      {__LINE__, [](BasicConfig& c) { c.idleTimeout = 59; }, BasicSettingsFault::IdleTimeout},
      {__LINE__, [](BasicConfig& c) { c.idleTimeout = 60; }, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.idleTimeout = 3600; }, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.idleTimeout = 3601; }, BasicSettingsFault::IdleTimeout},
      {__LINE__, [](BasicConfig& c) { c.idleTimeout = -60; }, BasicSettingsFault::IdleTimeout},
      // The switches hold 0 or 1.
      {__LINE__, [](BasicConfig& c) { c.webLogin = 2; }, BasicSettingsFault::OnOff},
      {__LINE__, [](BasicConfig& c) { c.arpProbing = -1; }, BasicSettingsFault::OnOff},
      {__LINE__, [](BasicConfig& c) { c.accessRules = -5; }, BasicSettingsFault::OnOff},
      {__LINE__, [](BasicConfig& c) { c.clientAntiProxy = 7; }, BasicSettingsFault::OnOff},
      {__LINE__, [](BasicConfig& c) { c.siteLogging = 2; }, BasicSettingsFault::OnOff},
      {__LINE__, [](BasicConfig& c) { c.bandwidthManagement = 99999; }, BasicSettingsFault::OnOff},
      {__LINE__,
       [](BasicConfig& c) {
         c.webLogin = 0;
         c.arpProbing = 0;
         c.accessRules = 0;
         c.clientAntiProxy = 0;
         c.siteLogging = 0;
         c.bandwidthManagement = 0;
       },
       BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "/var/log/my logs/iplog.xls"; }, BasicSettingsFault::VisitLogPath},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "/" + std::string(99, 'p'); }, BasicSettingsFault::VisitLogPath},
      {__LINE__,
       [](BasicConfig& c) {
         c.visitLogPath = "/var/log/my logs/iplog.xls";
         c.siteLogging = 0;
       },
       BasicSettingsFault::None},
      // A path the file cannot hold as itself while site-visit logging writes it: empty (an empty line
      // counts as none) or only a number (what line 21 holds).
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = ""; }, BasicSettingsFault::VisitLogPathMissing},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "2024"; }, BasicSettingsFault::VisitLogPath},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "-1"; }, BasicSettingsFault::VisitLogPath},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "+0"; }, BasicSettingsFault::VisitLogPath},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "2024.xls"; }, BasicSettingsFault::None},
      {__LINE__, [](BasicConfig& c) { c.visitLogPath = "aaaa"; }, BasicSettingsFault::None},
      {__LINE__,
       [](BasicConfig& c) {
         c.visitLogPath = "";
         c.siteLogging = 0;
       },
       BasicSettingsFault::None},
      {__LINE__,
       [](BasicConfig& c) {
         c.visitLogPath = "2024";
         c.siteLogging = 0;
       },
       BasicSettingsFault::None},
      // In line order: the first broken rule is told.
      {__LINE__,
       [](BasicConfig& c) {
         c.refreshInterval = 0;
         c.lanAddress = "";
       },
       BasicSettingsFault::LanAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    BasicConfig config = Distinct();
    c.set(config);
    const BasicSettingsCheck check = CheckBasicSettings(config);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.Ok(), c.fault == BasicSettingsFault::None);
    EXPECT_EQ(check.message.empty(), c.fault == BasicSettingsFault::None);
  }
  BasicConfig refresh = Distinct();
  refresh.refreshInterval = 0;
  EXPECT_EQ(CheckBasicSettings(refresh).message, "刷新周期只能在1-9秒范围内");
  // Each kind of bad text has a message naming the field.
  const std::pair<std::string, std::string> messages[] = {
      {"http://a b/", "登录服务页面URL不能含有空格，且不能超过99个字符!"},
      {std::string("http://a/\0", 10), "登录服务页面URL不能含有控制字符!"},
      {"http://a/\xf0\x9f\x98\x80", "登录服务页面URL不能含有GBK编码以外的字符（如表情符号、生僻字）!"},
  };
  for (const auto& [url, message] : messages) {
    BasicConfig config = Distinct();
    config.portalUrl = url;
    EXPECT_EQ(CheckBasicSettings(config).message, message);
  }
  // The visit-log path's refusals name the field.
  BasicConfig path = Distinct();
  path.visitLogPath = "";
  EXPECT_EQ(CheckBasicSettings(path).message, "必须设置用户访问网站日志记录保存文件!");
  path.visitLogPath = "2024";
  EXPECT_EQ(CheckBasicSettings(path).message, "用户访问网站日志记录保存文件不能只是数字!");
}

// The word rule every settings text shares, in the order of its faults.
TEST(SettingsWordCheck, FaultsInOrder) {
  struct Case {
    int line;
    std::string text;
    std::size_t maxBytes;
    SettingsTextFault wordFault;
    SettingsTextFault textFault;
  };
  using F = SettingsTextFault;
  const Case cases[] = {
      {__LINE__, "", 9, F::None, F::None},
      {__LINE__, "abc门€", 9, F::None, F::None},
      {__LINE__, "a b", 9, F::Blank, F::None},
      {__LINE__, "a\r\nb", 9, F::Blank, F::None},
      {__LINE__, "a\vb\fc", 9, F::Blank, F::None},
      {__LINE__, std::string("a\0b", 3), 9, F::Control, F::Control},
      {__LINE__, "a\x01", 9, F::Control, F::Control},
      {__LINE__, "\x1f", 9, F::Control, F::Control},
      {__LINE__, "a\x7f", 9, F::Control, F::Control},
      {__LINE__, "\xc2\x80", 9, F::Control, F::Control},
      {__LINE__, "\xc2\x9f", 9, F::Control, F::Control},
      {__LINE__, "\xc2\xa0", 9, F::NotGbk, F::NotGbk},  // U+00A0 is no control, but GBK lacks it
      {__LINE__, "\xc2\xb0", 9, F::None, F::None},      // "°"
      {__LINE__, "\xf0\x9f\x98\x80", 9, F::NotGbk, F::NotGbk},
      {__LINE__, "\xf0\xa0\x80\x80", 9, F::NotGbk, F::NotGbk},  // U+20000, outside GBK
      {__LINE__, "\xff", 9, F::NotGbk, F::NotGbk},
      {__LINE__, "a b\x01", 9, F::Blank, F::Control},
      {__LINE__, "门门门门门", 9, F::TooLong, F::None},
      {__LINE__, "门门门门a", 9, F::None, F::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CheckSettingsWord(c.text, c.maxBytes), c.wordFault);
    EXPECT_EQ(CheckSettingsText(c.text), c.textFault);
  }
  EXPECT_EQ(SettingsTextMessage("用户ID", F::Control), "用户ID不能含有控制字符!");
  EXPECT_EQ(SettingsTextMessage("用户ID", F::Blank), "");
}

}  // namespace
}  // namespace qor
