// The control commands: declaring hosts, feeding traffic, visits, URLs, events and frames, the
// adapter list, fault injection, the last block received, the dump and a reset.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "simulator/filter_sim_core.h"
#include "simulator/sim_bytes.h"
#include "simulator/sim_json.h"

namespace qor::sim {
namespace {

constexpr std::uint64_t U32_MAX = 0xFFFFFFFFu;
constexpr std::size_t URL_LOG_ENTRIES_MAX = 4096;
constexpr std::size_t FRAMES_QUEUED_MAX = 256;
constexpr std::size_t DESTINATIONS_MAX = 1024;

// Seconds since the machine booted, the URL log's clock; never 0, which would end a log.
std::uint32_t SecondsSinceBoot() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return ts.tv_sec > 0 ? static_cast<std::uint32_t>(ts.tv_sec) : 1;
}

}  // namespace

QJsonObject FilterSimCore::Control(const QJsonObject& command) {
  std::lock_guard<std::mutex> hold(mutex_);
  return Command(command);
}

QJsonObject FilterSimCore::Control(std::string_view json) {
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
  if (error.error != QJsonParseError::NoError) {
    return ErrorAnswer("malformed JSON: " + error.errorString().toStdString());
  }
  if (!doc.isObject()) return ErrorAnswer("malformed JSON: not an object");
  return Control(doc.object());
}

QJsonObject FilterSimCore::Dump() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return DumpLocked();
}

QJsonObject FilterSimCore::Command(const QJsonObject& c) {
  const std::string cmd = c.value("cmd").toString().toStdString();
  if (cmd == "host") return CmdHost(c);
  if (cmd == "traffic") return CmdTraffic(c);
  if (cmd == "visit") return CmdVisit(c);
  if (cmd == "url") return CmdUrl(c);
  if (cmd == "event") return CmdEvent(c);
  if (cmd == "frame") return CmdFrame(c);
  if (cmd == "adapters") return CmdAdapters(c);
  if (cmd == "fail") return CmdFail(c);
  if (cmd == "last") return CmdLast(c);
  if (cmd == "pnp-gateway") return CmdPnpGateway(c);
  if (cmd == "pnp-notice") return CmdPnpNotice(c);
  if (cmd.rfind("pppoe-", 0) == 0) return CmdPppoe(cmd, c);
  CommandFields f(c);
  if (cmd == "restart") return CmdRestart(c);
  if (cmd == "clear-faults" || cmd == "dump" || cmd == "reset") {
    if (!f.Only({})) return ErrorAnswer(f.error());
    if (cmd == "dump") return DumpLocked();
    if (cmd == "clear-faults") {
      s_.faults.clear();
    } else {
      ResetState();
    }
    return OkAnswer();
  }
  return ErrorAnswer(cmd.empty() ? "missing field \"cmd\"" : "unknown command \"" + cmd + "\"");
}

QJsonObject FilterSimCore::CmdRestart(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"keep"});
  const QJsonValue keep = c.value("keep");
  if (f.ok() && !keep.isUndefined() && !keep.isBool()) f.Fail("field \"keep\": not true or false");
  if (!f.ok()) return ErrorAnswer(f.error());
  if (!keep.toBool()) {
    // A driver loaded afresh knows nothing; the faults a test armed stay armed.
    std::vector<Fault> faults = std::move(s_.faults);
    ResetState();
    s_.faults = std::move(faults);
  }
  if (restartHook_) restartHook_();
  return OkAnswer();
}

void FilterSimCore::SetRestartHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  restartHook_ = std::move(hook);
}

QJsonObject FilterSimCore::CmdHost(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"address", "mac"});
  const auto address = f.Address("address");
  bool hasMac = false;
  const auto mac = f.MacValue("mac", &hasMac);
  if (!f.ok()) return ErrorAnswer(f.error());
  if (*address == 0) return ErrorAnswer("field \"address\": 0.0.0.0 is no host");
  if (s_.hosts.count(*address) == 0 && s_.hosts.size() >= ADDRESSES_MAX) return ErrorAnswer("too many hosts");
  auto& known = s_.hosts[*address];
  if (hasMac) known = mac;  // once known, the MAC stays known
  QJsonObject out = OkAnswer();
  out["passed"] = Passed(*address);
  return out;
}

QJsonObject FilterSimCore::CmdTraffic(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"address", "down", "up"});
  const auto address = f.Address("address");
  const auto down = f.Number("down", U32_MAX, 0);
  const auto up = f.Number("up", U32_MAX, 0);
  if (!f.ok()) return ErrorAnswer(f.error());
  QJsonObject out = OkAnswer();
  out["counted"] = Traffic(*address, static_cast<std::uint32_t>(*down), static_cast<std::uint32_t>(*up));
  return out;
}

QJsonObject FilterSimCore::CmdVisit(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"address", "slot", "destination", "protocol", "port", "name"});
  const bool hasAddress = f.Has("address");
  const std::uint32_t address = hasAddress ? f.Address("address").value_or(0) : 0;
  const std::optional<std::uint64_t> slotField =
      f.Has("slot") ? f.Number("slot", DRIVER_TABLE_ROWS - 1, std::nullopt) : std::nullopt;
  const auto destination = f.Address("destination");
  const auto protocol = f.Number("protocol", 255, 6);
  const auto port = f.Number("port", 65535, 80);
  const auto name = f.Text("name", std::string());
  if (f.ok() && !hasAddress && !slotField) f.Fail("a visit needs \"address\" or \"slot\"");
  if (f.ok() && name->size() > 32) f.Fail("field \"name\": longer than 32 bytes");
  if (f.ok() && *destination == 0) f.Fail("field \"destination\": 0.0.0.0 is no destination");
  if (f.ok() && hasAddress && !RoomFor(address)) f.Fail("too many addresses");
  if (!f.ok()) return ErrorAnswer(f.error());

  int slot = slotField ? static_cast<int>(*slotField) : -1;
  if (slot < 0 && hasAddress) {
    const auto it = s_.clients.find(address);
    if (it != s_.clients.end()) slot = it->second.slot;
  }
  if (slot >= 0) {
    auto& recent = s_.sessionSlots[static_cast<std::size_t>(slot)].recent;
    std::move_backward(recent.begin(), recent.end() - 1, recent.end());
    recent[0] = SlotEntry{*destination, static_cast<std::uint8_t>(*protocol), static_cast<std::uint16_t>(*port)};
  }
  bool listed = false;
  if (hasAddress) {
    auto& list = s_.clients[address].destinations;
    // Ascending by the stored word, as the console's binary search expects.
    auto it = std::lower_bound(list.begin(), list.end(), *destination,
                               [](const Destination& d, std::uint32_t v) { return d.address < v; });
    if (it == list.end() || it->address != *destination) {
      if (list.size() < DESTINATIONS_MAX) it = list.insert(it, Destination{*destination, {}});
      else it = list.end();
    }
    if (it != list.end()) {
      if (!name->empty() || it->name[0] == 0) {
        it->name.fill(0);
        std::memcpy(it->name.data(), name->data(), name->size());
      }
      listed = true;
    }
  }
  QJsonObject out = OkAnswer();
  out["slot"] = slot;
  out["listed"] = listed;
  return out;
}

QJsonObject FilterSimCore::CmdUrl(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"address", "url", "time"});
  const auto address = f.Address("address");
  const auto url = f.Text("url", std::nullopt);
  const auto time = f.Number("time", U32_MAX, SecondsSinceBoot());
  if (f.ok() && *time == 0) f.Fail("field \"time\": 0 would end the log");
  if (f.ok() && (url->empty() || url->find('\0') != std::string::npos)) f.Fail("field \"url\": empty or holds a NUL");
  if (f.ok() && 4 + url->size() + 1 > static_cast<std::size_t>(DRIVER_URL_LOG_BYTES)) {
    f.Fail("field \"url\": longer than a URL log holds");
  }
  if (f.ok()) {
    const auto it = s_.clients.find(*address);
    if (it != s_.clients.end() && it->second.urlLog.size() >= URL_LOG_ENTRIES_MAX) f.Fail("the client's URL log is full");
    if (!RoomFor(*address)) f.Fail("too many addresses");
  }
  if (!f.ok()) return ErrorAnswer(f.error());
  QJsonObject out = OkAnswer();
  out["recorded"] = AppendUrl(*address, static_cast<std::uint32_t>(*time), *url);
  return out;
}

QJsonObject FilterSimCore::CmdEvent(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"type", "value", "address"});
  const auto type = f.Number("type", 255, std::nullopt);
  std::optional<std::uint32_t> value;
  if (f.Has("address") == f.Has("value")) {
    f.Fail("an event needs exactly one of \"value\" and \"address\"");
  } else if (f.Has("address")) {
    value = f.Address("address");
  } else if (const auto v = f.Number("value", U32_MAX, std::nullopt)) {
    value = static_cast<std::uint32_t>(*v);
  }
  if (!f.ok()) return ErrorAnswer(f.error());
  QueueEvent(static_cast<std::uint8_t>(*type), *value);
  QJsonObject out = OkAnswer();
  out["queued"] = static_cast<qint64>(s_.events.size());
  return out;
}

QJsonObject FilterSimCore::CmdFrame(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"hex"});
  const auto hex = f.Text("hex", std::nullopt);
  std::string bytes;
  if (f.ok() && !ParseHex(*hex, &bytes)) f.Fail("field \"hex\": not hex");
  if (f.ok() && (bytes.empty() || bytes.size() > QOR_CHANNEL_MAX_FRAME)) f.Fail("field \"hex\": a frame of 1 to 65536 bytes");
  if (f.ok() && s_.queuedFrames.size() >= FRAMES_QUEUED_MAX) f.Fail("too many frames queued");
  if (!f.ok()) return ErrorAnswer(f.error());
  s_.queuedFrames.emplace_back(bytes.begin(), bytes.end());
  return OkAnswer();
}

QJsonObject FilterSimCore::CmdAdapters(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"hex", "first", "adapters"});
  Bytes answer;
  if (f.Has("hex")) {
    // The raw answer, for answers no real driver would give.
    std::string bytes;
    const auto hex = f.Text("hex", std::nullopt);
    if (f.ok() && (f.Has("first") || f.Has("adapters"))) f.Fail("\"hex\" stands alone");
    if (f.ok() && !ParseHex(*hex, &bytes)) f.Fail("field \"hex\": not hex");
    answer.assign(bytes.begin(), bytes.end());
  } else {
    const auto first = f.Number("first", U32_MAX, 0);
    const QJsonValue list = c.value("adapters");
    if (f.ok() && !list.isArray()) f.Fail("field \"adapters\": not an array");
    if (f.ok()) {
      answer.resize(4);
      PutU32(answer, 0, static_cast<std::uint32_t>(*first));
      for (const QJsonValue& item : list.toArray()) {
        const QJsonObject o = item.toObject();
        if (!o.value("name").isString() || !o.value("description").isString()) {
          f.Fail("each adapter needs \"name\" and \"description\" strings");
          break;
        }
        for (const char* key : {"name", "description"}) {
          for (const char16_t unit : o.value(QLatin1String(key)).toString().toStdU16String()) {
            answer.push_back(static_cast<std::uint8_t>(unit));
            answer.push_back(static_cast<std::uint8_t>(unit >> 8));
          }
          answer.insert(answer.end(), {0, 0});
        }
      }
      answer.insert(answer.end(), {0, 0});
    }
  }
  if (f.ok() && answer.size() > DRIVER_ADAPTER_ANSWER_SIZE) f.Fail("the answer is longer than 5120 bytes");
  if (!f.ok()) return ErrorAnswer(f.error());
  s_.adapterAnswer = std::move(answer);
  return OkAnswer();
}

// The mode of a fault and the fields that belong to it, and how often it applies.
void FilterSimCore::ReadFaultMode(CommandFields& f, bool request, Fault& fault) {
  const auto mode = f.Text("mode", std::nullopt);
  if (f.ok()) {
    if (*mode == "status0" && request) fault.mode = FaultMode::Status0;
    else if (*mode == "error") fault.mode = FaultMode::Error;
    else if (*mode == "patch") fault.mode = FaultMode::Patch;
    else if (*mode == "delay") fault.mode = FaultMode::Delay;
    else if (*mode == "garbage") fault.mode = FaultMode::Garbage;
    else f.Fail("field \"mode\": status0 (requests only), error, patch, delay or garbage");
  }
  if (f.ok() && fault.mode == FaultMode::Patch) {
    fault.offset = static_cast<std::uint32_t>(f.Number("offset", U32_MAX, std::nullopt).value_or(0));
    fault.value = static_cast<std::uint32_t>(f.Number("value", U32_MAX, 0).value_or(0));
    if (f.ok() && fault.group && fault.offset + 4ull > DRIVER_BLOCK_SIZE[*fault.group]) {
      f.Fail("field \"offset\": beyond the group's block");
    }
  } else if (f.ok() && (f.Has("offset") || f.Has("value"))) {
    f.Fail("\"offset\" and \"value\" belong to patch");
  }
  if (f.ok() && fault.mode == FaultMode::Delay) {
    fault.ms = static_cast<int>(f.Number("ms", 60000, std::nullopt).value_or(0));
    if (f.ok() && fault.ms == 0) f.Fail("field \"ms\": 1..60000");
  } else if (f.ok() && f.Has("ms")) {
    f.Fail("\"ms\" belongs to delay");
  }
  if (f.Has("count")) {
    const auto count = f.Number("count", 1000000000, std::nullopt);
    if (f.ok() && *count == 0) f.Fail("field \"count\": 1 or more (leave it out for until cleared)");
    fault.remaining = count;
  }
}

QJsonObject FilterSimCore::CmdFail(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"code", "group", "direction", "control", "mode", "offset", "value", "ms", "count"});
  Fault fault;
  const QJsonValue code = c.value("code");
  if (code.isString()) {
    fault.code = ChannelCodeOf(code.toString().toStdString());
  } else if (!code.isUndefined()) {
    fault.code = static_cast<std::uint32_t>(f.Number("code", U32_MAX, std::nullopt).value_or(0));
  }
  if (f.ok() && ChannelCodeName(fault.code).empty()) f.Fail("field \"code\": unknown channel code");
  const bool request = fault.code == IOCTL_DRIVER_REQUEST;
  if (f.ok() && !request && (f.Has("group") || f.Has("direction") || f.Has("control"))) {
    f.Fail("\"group\", \"direction\" and \"control\" belong to requests");
  }
  if (f.Has("group")) fault.group = static_cast<int>(f.Number("group", DRIVER_GROUP_COUNT - 1, std::nullopt).value_or(0));
  if (f.Has("direction")) fault.direction = static_cast<int>(f.Number("direction", 3, std::nullopt).value_or(0));
  if (f.Has("control")) fault.control = static_cast<int>(f.Number("control", DRIVER_MODE_REQUEST, std::nullopt).value_or(0));
  if (f.ok() && fault.group && DRIVER_BLOCK_SIZE[*fault.group] == 0) f.Fail("field \"group\": no such group");
  if (f.ok() && fault.control) {
    if (*fault.control < 1 || (fault.group && *fault.group != 0)) f.Fail("field \"control\": a code 1..11 of group 0");
    fault.group = 0;
  }
  ReadFaultMode(f, request, fault);
  if (!f.ok()) return ErrorAnswer(f.error());
  s_.faults.push_back(fault);
  QJsonObject out = OkAnswer();
  out["pending"] = static_cast<qint64>(s_.faults.size());
  return out;
}

QJsonObject FilterSimCore::CmdLast(const QJsonObject& c) const {
  CommandFields f(c);
  f.Only({"group", "direction", "control", "code"});
  std::string key;
  if (f.Has("control")) {
    key = ControlKey(static_cast<std::uint32_t>(f.Number("control", DRIVER_MODE_REQUEST, std::nullopt).value_or(0)));
    if (f.Has("group") || f.Has("direction") || f.Has("code")) f.Fail("\"control\" stands alone");
  } else if (f.Has("code")) {
    key = f.Text("code", std::nullopt).value_or("");
    if (f.ok() && (key == "request" || ChannelCodeOf(key) == 0)) f.Fail("field \"code\": a channel code name other than request");
  } else {
    const auto group = f.Number("group", DRIVER_GROUP_COUNT - 1, std::nullopt);
    const auto direction = f.Number("direction", 3, 0);
    if (f.ok()) key = RequestKey(static_cast<int>(*group), static_cast<int>(*direction));
  }
  if (!f.ok()) return ErrorAnswer(f.error());
  const auto it = s_.lastBlocks.find(key);
  if (it == s_.lastBlocks.end()) return ErrorAnswer("nothing received for " + key);
  QJsonObject out = OkAnswer();
  out["hex"] = QString::fromStdString(HexOf(it->second.data(), it->second.size()));
  return out;
}

}  // namespace qor::sim
