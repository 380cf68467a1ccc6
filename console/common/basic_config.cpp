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
// readerDefault (line 34's default depends on the mode and is worked out where it is read). A number
// outside low..high (the range its dialog allows; minutes for the idle time-out) fails like one that
// is no number. name is how the operator is told which setting the file spoilt: the dialogs' wording.
struct LineRule {
  Kind kind;
  int BasicConfig::*number;
  std::string BasicConfig::*text;
  bool kept;
  int readerDefault;
  const char* name;
  int low = INT_MIN;
  int high = INT_MAX;
};

constexpr LineRule Text(std::string BasicConfig::*m, const char* name) {
  return {Kind::Text, nullptr, m, true, 0, name};
}
constexpr LineRule Kept(int BasicConfig::*m, const char* name, int low = 0, int high = 1) {
  return {Kind::Int, m, nullptr, true, 0, name, low, high};
}
constexpr LineRule Default(int BasicConfig::*m, int d, const char* name, int low = 0, int high = 1) {
  return {Kind::Int, m, nullptr, false, d, name, low, high};
}

constexpr int NAT_LINE = 34;
constexpr int WAN_DOWNSTREAM_LINE = 31;
constexpr int LINES_BEFORE_PATH = 20;
constexpr int SITE_LOGGING_LINE = 10;
// Every file this system writes holds lines 1 to 30 (setup leaves out 31 to 37, whose defaults then
// apply): a value missing among these is told, one missing after them is not.
constexpr int LINES_ALWAYS_WRITTEN = 30;
constexpr const char* VISIT_LOG_PATH_NAME = "用户访问网站日志记录保存文件";

// config.txt's lines 1 to 37 in file order; the visit-log path stands between 20 and 21 when line 10
// is on.
const LineRule LINE_RULES[] = {
    Text(&BasicConfig::lanAddress, "绑定网卡IP地址"),                              // 1
    Kept(&BasicConfig::webLogin, "是否支持自动登录"),                              // 2
    Text(&BasicConfig::portalUrl, "登录服务页面URL"),                              // 3
    Kept(&BasicConfig::refreshInterval, "连接状态刷新周期", 1, 9),                 // 4
    Kept(&BasicConfig::arpProbing, "是否检查上网IP地址通信正常与否"),              // 5
    Kept(&BasicConfig::probeInterval, "测试周期", 3, 15),                          // 6
    Kept(&BasicConfig::accessRules, "是否限制上网范围"),                           // 7
    Kept(&BasicConfig::clientAntiProxy, "是否启用Qor计费客户端防代理功能"),        // 8
    {Kind::Minutes, &BasicConfig::idleTimeout, nullptr, true, 0, "连接非活动保持时间", 1, 60},  // 9
    Kept(&BasicConfig::siteLogging, "是否记录用户访问网站日志"),                   // 10
    Kept(&BasicConfig::bandwidthManagement, "是否启用客户机带宽管理"),             // 11
    Kept(&BasicConfig::mode, "服务器运行模式"),                                    // 12
    Text(&BasicConfig::routerAddress, "路由器IP地址"),                             // 13
    Kept(&BasicConfig::line14, "第14行保留值", INT_MIN, INT_MAX),                  // 14
    Kept(&BasicConfig::clientIsolation, "是否启用客户机网段隔离功能"),             // 15
    Kept(&BasicConfig::plugPlay, "是否启用客户机即插即用功能"),                    // 16
    Default(&BasicConfig::minusOneMinute, 0, "每次记录上网时间是否减少1分钟"),     // 17
    Default(&BasicConfig::dnsTakeover, 1, "是否在登录前接管客户机DNS查询"),        // 18
    Default(&BasicConfig::radius, 0, "是否启用Radius服务"),                        // 19
    Default(&BasicConfig::arpVirusProtection, 0, "是否启用ARP病毒防治功能"),       // 20
    Default(&BasicConfig::logStore, 0, "访问日志记录保存方式"),                    // 21
    Default(&BasicConfig::defaultOpenSites, 0, "是否存在默认放开网站"),            // 22
    Default(&BasicConfig::perUserBandwidth, 0, "客户机带宽管理方式"),              // 23
    Default(&BasicConfig::dialUpClient, 0, "是否支持Qor计费拨号客户端软件"),       // 24
    Default(&BasicConfig::ipMacContinuity, 0, "是否检测客户机IP地址和MAC地址连续性"),  // 25
    Default(&BasicConfig::halfHourSave, 1, "是否每隔半小时保存当前状态"),          // 26
    Default(&BasicConfig::discounts, 0, "是否存在时段优惠措施"),                   // 27
    Default(&BasicConfig::heartbeat, 1, "启用和客户机的通信心跳线功能"),           // 28
    Default(&BasicConfig::urlLogging, 0, "是否记录访问网站URL"),                   // 29
    Default(&BasicConfig::daysToKeep, 90, "日志保存时间长度", 1, 999),             // 30
    Default(&BasicConfig::wanDownstream, 0, "出口总带宽(下行)", 0, MAX_WAN_MBPS),      // 31
    Default(&BasicConfig::upnp, 0, "是否启用NAT的Upnp支持功能"),                   // 32
    Default(&BasicConfig::clientPppoe, 0, "是否启用客户机PPPOE通信方式"),          // 33
    Default(&BasicConfig::nat, 0, "启用NAT"),                                      // 34 (default by mode)
    Default(&BasicConfig::wanSegmentHosts, 0, "WAN口网段是否存在需要通信的其它主机"),  // 35
    Default(&BasicConfig::wanSegmentMax, 0, "在该网段上客户机允许的最大通信带宽", 0, MAX_WAN_MBPS),  // 36
    Default(&BasicConfig::wanUpstream, 0, "出口总带宽(上行)", 0, MAX_WAN_MBPS),        // 37
};

// The value a rule reads from a word, nothing when the read fails or the number lies outside the
// rule's range.
std::optional<int> ReadNumber(const LineRule& rule, std::string_view word) {
  const auto v = ParseLeadingInt(word);
  if (!v || *v < rule.low || *v > rule.high) return std::nullopt;
  if (rule.kind == Kind::Int) return v;
  const long long seconds = static_cast<long long>(*v) * 60;
  if (seconds > INT_MAX || seconds < INT_MIN) return std::nullopt;
  return static_cast<int>(seconds);
}

// Applies one value; false when the word (empty when the file ended before it) could not be read.
bool ApplyLine(const LineRule& rule, int line, std::string_view word, BasicConfig& config) {
  if (rule.kind == Kind::Text) {
    // Bytes that are not GBK keep the text (every text line is one of lines 1 to 16).
    const auto text = SettingsTextFromWord(word, BASIC_CONFIG_TEXT_MAX_BYTES);
    if (text) config.*rule.text = *text == BASIC_CONFIG_EMPTY_TEXT ? std::string() : *text;
    return text.has_value();
  }
  const auto value = ReadNumber(rule, word);
  if (value) {
    config.*rule.number = *value;
  } else if (line == NAT_LINE) {
    config.nat = config.mode == 0 ? 1 : 0;  // NAT is on by default in gateway mode only
  } else if (!rule.kept) {
    config.*rule.number = rule.readerDefault;
  }
  return value.has_value();
}

// A word that is only a number (a sign and digits): what line 21 holds.
bool IsNumberWord(std::string_view word) {
  if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
  return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// The values of config.txt in file order: the first word of each line that holds one. Blank lines,
// blanks around a value, any line end (CR LF, LF, CR) and a UTF-8 byte-order mark in front are
// layout, never values.
std::vector<std::string_view> ValueWords(std::string_view bytes) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (bytes.substr(0, BOM.size()) == BOM) bytes.remove_prefix(BOM.size());
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view word = FirstWordOfLine(bytes.substr(start, end - start));
    if (!word.empty()) words.push_back(word);
    start = end + 1;
  }
  // Setup wrote an empty LAN address as an empty first line, with "http:///" as the portal URL after
  // it: that blank line is line 1's value, the empty text.
  const std::string_view firstLine = bytes.substr(0, bytes.find_first_of("\r\n"));
  if (FirstWordOfLine(firstLine).empty() && firstLine.size() < bytes.size() && words.size() >= 2 &&
      words[0] == "1" && words[1] == "http:///") {
    words.insert(words.begin(), BASIC_CONFIG_EMPTY_TEXT);
  }
  return words;
}

void WriteText(SettingsWriter& out, const std::string& text) {
  const std::string_view line = CutAtLineEnd(text);
  out.Line(line.empty() ? BASIC_CONFIG_EMPTY_TEXT : line);
}

BasicSettingsCheck Fault(BasicSettingsFault fault, std::string message) { return {fault, std::move(message)}; }

// The visit-log path as the file must keep it while site-visit logging is on.
BasicSettingsCheck CheckVisitLogPath(const std::string& path) {
  // An empty path is written as an empty line, which the reader skips; a path of digits alone ("2024")
  // is taken for line 21 in a file that lacks a value. Neither reads back as itself.
  if (path.empty()) return Fault(BasicSettingsFault::VisitLogPathMissing, "必须设置用户访问网站日志记录保存文件!");
  if (IsNumberWord(path)) return Fault(BasicSettingsFault::VisitLogPath, "用户访问网站日志记录保存文件不能只是数字!");
  std::string refusal = SettingsWordRefusal(path, BASIC_CONFIG_TEXT_MAX_BYTES, "用户访问网站日志记录保存文件",
                                            "用户访问网站日志记录保存文件不能含有空格，且不能超过99个字符!");
  if (!refusal.empty()) return Fault(BasicSettingsFault::VisitLogPath, std::move(refusal));
  return {};
}

}  // namespace

BasicConfigFaults ParseBasicConfig(std::string_view bytes, const std::string& folder, BasicConfig& config) {
  const std::vector<std::string_view> words = ValueWords(bytes);
  // The file as this system writes it has 37 values, or 38 with the path. With all 38 the path is
  // there whatever it holds, so a damaged line 10 or a path of digits moves no other value; only
  // where line 10 reads as off and the word in the path's place is a value line 21 takes (0 or 1), that
  // word is line 21's and the 38th value is one added at the end of a file without the path. A file
  // that lacks a value has the path when line 10 (as read) is on, unless the word in its place is only
  // a number: line 21's value, in a file whose line 10 was switched on by hand (the dialogs refuse such
  // a path).
  const bool allValues = words.size() == std::size(LINE_RULES) + 1;
  std::size_t next = 0;
  auto take = [&]() -> std::string_view { return next < words.size() ? words[next++] : std::string_view(); };
  BasicConfigFaults faults;
  bool siteLoggingReadOff = false;
  for (int k = 1; k <= static_cast<int>(std::size(LINE_RULES)); ++k) {
    if (k == LINES_BEFORE_PATH + 1) {
      const bool numberInPlace = next < words.size() && IsNumberWord(words[next]);
      const bool line21InPlace = numberInPlace && ReadNumber(LINE_RULES[LINES_BEFORE_PATH], words[next]);
      const bool pathStands = allValues ? !(siteLoggingReadOff && line21InPlace)
                                        : config.siteLogging != 0 && next < words.size() && !numberInPlace;
      if (pathStands) {
        // A path the dialogs and the remote settings command refuse while site-visit logging is on (digits
        // alone, which an earlier console saved) fails like any value out of its dialog's range, so the
        // operator hears of it at start rather than from every refused command.
        const auto path = SettingsTextFromWord(take(), BASIC_CONFIG_TEXT_MAX_BYTES);
        if (path && (config.siteLogging == 0 || CheckVisitLogPath(*path).Ok())) {
          config.visitLogPath = *path;
        } else {
          faults.push_back(BASIC_CONFIG_VISIT_LOG_PATH);
        }
      } else if (config.siteLogging != 0) {
        config.visitLogPath = folder + "iplog.txt";
        faults.push_back(BASIC_CONFIG_VISIT_LOG_PATH);
      }
    }
    const bool present = next < words.size();
    const bool read = ApplyLine(LINE_RULES[k - 1], k, take(), config);
    if (!read && (present || k <= LINES_ALWAYS_WRITTEN)) faults.push_back(k);
    if (k == SITE_LOGGING_LINE) siteLoggingReadOff = read && config.siteLogging == 0;
    if (k == WAN_DOWNSTREAM_LINE && config.wanDownstream < 1) config.perUserBandwidth = 1;
  }
  return faults;
}

std::string BasicConfigFaultText(const BasicConfigFaults& faults) {
  if (faults.empty()) return {};
  std::string text = "config.txt中以下设置的值无效、超出范围或缺失，已使用默认值:";
  for (const int line : faults) {
    text += "\r\n";
    if (line == BASIC_CONFIG_VISIT_LOG_PATH) {
      text += VISIT_LOG_PATH_NAME;
    } else if (line >= 1 && line <= static_cast<int>(std::size(LINE_RULES))) {
      text += "第" + std::to_string(line) + "行 " + LINE_RULES[line - 1].name;
    }
  }
  text += "\r\n请在基本设置中检查这些设置!";
  return text;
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

bool LoadBasicConfig(const std::string& folder, BasicConfig& config, BasicConfigFaults* faults) {
  SettingsReader reader(folder + BASIC_CONFIG_FILE_NAME, BASIC_CONFIG_MAX_BYTES);
  if (!reader.Found()) return false;
  BasicConfigFaults found = ParseBasicConfig(reader.Bytes(), folder, config);
  if (faults != nullptr) *faults = std::move(found);
  return true;
}

bool SaveBasicConfig(const std::string& folder, const BasicConfig& config) {
  SettingsWriter out;
  out.Raw(FormatBasicConfig(config));
  return out.Commit(folder + BASIC_CONFIG_FILE_NAME);
}

bool IsUsableLanAddress(const std::string& text) {
  // The LAN address is bound by every service and handed to the driver; 0.0.0.0 binds no LAN.
  const auto lan = ParseAddress(text);
  return lan && *lan != 0;
}

BasicSettingsCheck CheckBasicSettings(const BasicConfig& config) {
  if (!IsUsableLanAddress(config.lanAddress)) return Fault(BasicSettingsFault::LanAddress, "必须设置有效IP地址!");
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
  // The router is written in either mode (in gateway mode the dialog keeps what was typed in bridge
  // mode without asking for an address), so it must fit the file as one word.
  refusal = SettingsWordRefusal(config.routerAddress, BASIC_CONFIG_TEXT_MAX_BYTES, "路由器IP地址",
                                "路由器IP地址不能含有空格，且不能超过99个字符!");
  if (!refusal.empty()) return Fault(BasicSettingsFault::RouterAddress, std::move(refusal));
  // The path is written only with site-visit logging on, so only then must it fit the file.
  if (config.siteLogging != 0) return CheckVisitLogPath(config.visitLogPath);
  return {};
}

}  // namespace qor
