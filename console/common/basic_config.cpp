#include "console/common/basic_config.h"

#include <climits>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

enum class Kind { Text, Int, Minutes };

// One setting of config.txt. A failed read keeps the member's value when kept is set, else stores
// readerDefault (line 34's default depends on the mode and is worked out where it is read).
struct LineRule {
  Kind kind;
  int BasicConfig::*number;
  std::string BasicConfig::*text;
  bool kept;
  int readerDefault;
};

constexpr LineRule Text(std::string BasicConfig::*m) { return {Kind::Text, nullptr, m, true, 0}; }
constexpr LineRule Kept(int BasicConfig::*m) { return {Kind::Int, m, nullptr, true, 0}; }
constexpr LineRule Default(int BasicConfig::*m, int d) { return {Kind::Int, m, nullptr, false, d}; }

constexpr int NAT_LINE = 34;
constexpr int WAN_DOWNSTREAM_LINE = 31;
constexpr int LINES_BEFORE_PATH = 20;

// config.txt's lines 1 to 37 in file order; the visit-log path stands between 20 and 21 when line 10
// is on.
const LineRule LINE_RULES[] = {
    Text(&BasicConfig::lanAddress),             // 1
    Kept(&BasicConfig::webLogin),               // 2
    Text(&BasicConfig::portalUrl),              // 3
    Kept(&BasicConfig::refreshInterval),        // 4
    Kept(&BasicConfig::arpProbing),             // 5
    Kept(&BasicConfig::probeInterval),          // 6
    Kept(&BasicConfig::accessRules),            // 7
    Kept(&BasicConfig::clientAntiProxy),        // 8
    {Kind::Minutes, &BasicConfig::idleTimeout, nullptr, true, 0},  // 9
    Kept(&BasicConfig::siteLogging),            // 10
    Kept(&BasicConfig::bandwidthManagement),    // 11
    Kept(&BasicConfig::mode),                   // 12
    Text(&BasicConfig::routerAddress),          // 13
    Kept(&BasicConfig::line14),                 // 14
    Kept(&BasicConfig::clientIsolation),        // 15
    Kept(&BasicConfig::plugPlay),               // 16
    Default(&BasicConfig::minusOneMinute, 0),   // 17
    Default(&BasicConfig::dnsTakeover, 1),      // 18
    Default(&BasicConfig::radius, 0),           // 19
    Default(&BasicConfig::arpVirusProtection, 0),  // 20
    Default(&BasicConfig::logStore, 0),         // 21
    Default(&BasicConfig::defaultOpenSites, 0), // 22
    Default(&BasicConfig::perUserBandwidth, 0), // 23
    Default(&BasicConfig::dialUpClient, 0),     // 24
    Default(&BasicConfig::ipMacContinuity, 0),  // 25
    Default(&BasicConfig::halfHourSave, 1),     // 26
    Default(&BasicConfig::discounts, 0),        // 27
    Default(&BasicConfig::heartbeat, 1),        // 28
    Default(&BasicConfig::urlLogging, 0),       // 29
    Default(&BasicConfig::daysToKeep, 90),      // 30
    Default(&BasicConfig::wanDownstream, 0),    // 31
    Default(&BasicConfig::upnp, 0),             // 32
    Default(&BasicConfig::clientPppoe, 0),      // 33
    Default(&BasicConfig::nat, 0),              // 34 (default by mode)
    Default(&BasicConfig::wanSegmentHosts, 0),  // 35
    Default(&BasicConfig::wanSegmentMax, 0),    // 36
    Default(&BasicConfig::wanUpstream, 0),      // 37
};

// The value a rule reads from a word, nothing when the read fails.
std::optional<int> ReadNumber(Kind kind, std::string_view word) {
  const auto v = ParseLeadingInt(word);
  if (!v || kind == Kind::Int) return v;
  const long long seconds = static_cast<long long>(*v) * 60;
  if (seconds > INT_MAX || seconds < INT_MIN) return std::nullopt;
  return static_cast<int>(seconds);
}

void ApplyLine(const LineRule& rule, int line, std::string_view word, BasicConfig& config) {
  if (rule.kind == Kind::Text) {
    // A blank line or bytes that are not GBK keep the text (every text line is one of lines 1 to 16).
    const auto text = SettingsTextFromWord(word, BASIC_CONFIG_TEXT_MAX_BYTES);
    if (text) config.*rule.text = *text == BASIC_CONFIG_EMPTY_TEXT ? std::string() : *text;
    return;
  }
  const auto value = ReadNumber(rule.kind, word);
  if (value) {
    config.*rule.number = *value;
  } else if (line == NAT_LINE) {
    config.nat = config.mode == 0 ? 1 : 0;  // NAT is on by default in gateway mode only
  } else if (!rule.kept) {
    config.*rule.number = rule.readerDefault;
  }
}

void WriteText(SettingsWriter& out, const std::string& text) {
  const std::string_view line = CutAtLineEnd(text);
  out.Line(line.empty() ? BASIC_CONFIG_EMPTY_TEXT : line);
}

BasicSettingsCheck Fault(BasicSettingsFault fault, std::string message) { return {fault, std::move(message)}; }

}  // namespace

void ParseBasicConfig(std::string_view bytes, const std::string& folder, BasicConfig& config) {
  // One value per line: a damaged line spoils its own setting and never shifts the ones after it.
  const std::vector<std::string_view> lines = SplitSettingsLines(bytes);
  auto wordAt = [&lines](std::size_t fileLine) {
    return fileLine <= lines.size() ? FirstWordOfLine(lines[fileLine - 1]) : std::string_view();
  };
  std::size_t shift = 0;
  for (int k = 1; k <= static_cast<int>(std::size(LINE_RULES)); ++k) {
    if (k == LINES_BEFORE_PATH + 1 && config.siteLogging != 0) {
      shift = 1;
      const std::string_view word = wordAt(LINES_BEFORE_PATH + 1);
      if (word.empty()) {
        config.visitLogPath = folder + "iplog.txt";
      } else if (const auto path = SettingsTextFromWord(word, BASIC_CONFIG_TEXT_MAX_BYTES)) {
        config.visitLogPath = *path;
      }
    }
    ApplyLine(LINE_RULES[k - 1], k, wordAt(static_cast<std::size_t>(k) + shift), config);
    if (k == WAN_DOWNSTREAM_LINE && config.wanDownstream < 1) config.perUserBandwidth = 1;
  }
}

std::string FormatBasicConfig(const BasicConfig& config) {
  SettingsWriter out;
  for (int k = 1; k <= static_cast<int>(std::size(LINE_RULES)); ++k) {
    if (k == LINES_BEFORE_PATH + 1 && config.siteLogging != 0) out.Line(CutAtLineEnd(config.visitLogPath));
    const LineRule& rule = LINE_RULES[k - 1];
    switch (rule.kind) {
      case Kind::Text:
        WriteText(out, config.*rule.text);
        break;
      case Kind::Int:
        out.Line(static_cast<long long>(config.*rule.number));
        break;
      case Kind::Minutes:
        out.Line(static_cast<long long>(config.*rule.number / 60));
        break;
    }
  }
  return out.Bytes();
}

bool LoadBasicConfig(const std::string& folder, BasicConfig& config) {
  SettingsReader reader(folder + BASIC_CONFIG_FILE_NAME, BASIC_CONFIG_MAX_BYTES);
  if (!reader.Found()) return false;
  ParseBasicConfig(reader.Bytes(), folder, config);
  return true;
}

bool SaveBasicConfig(const std::string& folder, const BasicConfig& config) {
  SettingsWriter out;
  out.Raw(FormatBasicConfig(config));
  return out.Commit(folder + BASIC_CONFIG_FILE_NAME);
}

BasicSettingsCheck CheckBasicSettings(const BasicConfig& config) {
  // The LAN address is bound by every service and handed to the driver; 0.0.0.0 binds no LAN.
  const auto lan = ParseAddress(config.lanAddress);
  if (!lan || *lan == 0) return Fault(BasicSettingsFault::LanAddress, "必须设置有效IP地址!");
  // The switches the dialog shows as radio pairs hold 0 or 1, nothing else.
  for (int BasicConfig::*on : {&BasicConfig::webLogin, &BasicConfig::arpProbing, &BasicConfig::accessRules,
                               &BasicConfig::clientAntiProxy, &BasicConfig::siteLogging,
                               &BasicConfig::bandwidthManagement}) {
    if (config.*on != 0 && config.*on != 1) return Fault(BasicSettingsFault::OnOff, "开关设置只能是0或1!");
  }
  // config.txt keeps a text as one GBK word of at most 99 bytes: anything else would read back changed
  // (split, cut, ended at a NUL, or saved as "?").
  std::string refusal = SettingsWordRefusal(config.portalUrl, BASIC_CONFIG_TEXT_MAX_BYTES, "登录服务页面URL",
                                            "登录服务页面URL不能含有空格，且不能超过99个字符!");
  if (!refusal.empty()) return Fault(BasicSettingsFault::PortalUrl, std::move(refusal));
  if (config.webLogin != 0 && config.portalUrl.empty()) {
    return Fault(BasicSettingsFault::PortalUrlMissing, "必须设置登录服务器URL!");
  }
  if (config.refreshInterval < 1 || config.refreshInterval > 9) {
    return Fault(BasicSettingsFault::RefreshInterval, "刷新周期只能在1-9秒范围内");
  }
  if (config.probeInterval < 3 || config.probeInterval > 15) {
    return Fault(BasicSettingsFault::ProbeInterval, "测试周期只能在3-15秒范围内");
  }
  if (config.idleTimeout < 60 || config.idleTimeout > 3600) {
    return Fault(BasicSettingsFault::IdleTimeout, "连接非活动保持时间只能在1-60分钟范围内");
  }
  // The path is written only with site-visit logging on, so only then must it fit the file.
  if (config.siteLogging != 0) {
    refusal = SettingsWordRefusal(config.visitLogPath, BASIC_CONFIG_TEXT_MAX_BYTES, "用户访问网站日志记录保存文件",
                                  "用户访问网站日志记录保存文件不能含有空格，且不能超过99个字符!");
    if (!refusal.empty()) return Fault(BasicSettingsFault::VisitLogPath, std::move(refusal));
  }
  return {};
}

}  // namespace qor
