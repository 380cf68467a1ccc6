#include "simulator/sim_json.h"

#include <cmath>

#include <QJsonValue>

#include "console/common/net_text.h"

namespace qor::sim {

QJsonObject ErrorAnswer(const std::string& text) {
  return QJsonObject{{"ok", false}, {"error", QString::fromStdString(text)}};
}

QJsonObject OkAnswer() { return QJsonObject{{"ok", true}}; }

bool CommandFields::Only(std::initializer_list<const char*> names) {
  for (auto it = c_.begin(); it != c_.end(); ++it) {
    const std::string key = it.key().toStdString();
    bool known = key == "cmd";
    for (const char* n : names) known = known || key == n;
    if (!known) Fail("unknown field \"" + key + "\"");
  }
  return ok();
}

std::optional<std::uint64_t> CommandFields::Number(const char* name, std::uint64_t max,
                                                   std::optional<std::uint64_t> fallback) {
  if (!ok()) return std::nullopt;
  const QJsonValue v = c_.value(QLatin1String(name));
  if (v.isUndefined()) {
    if (!fallback) Fail(std::string("missing field \"") + name + "\"");
    return fallback;
  }
  const double d = v.toDouble(-1.0);
  if (!v.isDouble() || d < 0 || d > static_cast<double>(max) || std::floor(d) != d) {
    Fail(std::string("field \"") + name + "\": not a whole number 0.." + std::to_string(max));
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(d);
}

std::optional<std::uint32_t> CommandFields::Address(const char* name) {
  if (!ok()) return std::nullopt;
  const QJsonValue v = c_.value(QLatin1String(name));
  if (!v.isString()) {
    Fail(std::string("field \"") + name + "\": not an address text");
    return std::nullopt;
  }
  const auto a = ParseAddress(v.toString().toStdString());
  if (!a) Fail(std::string("field \"") + name + "\": bad address \"" + v.toString().toStdString() + "\"");
  return a;
}

std::optional<Mac> CommandFields::MacValue(const char* name, bool* present) {
  *present = false;
  if (!ok()) return std::nullopt;
  const QJsonValue v = c_.value(QLatin1String(name));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) {
    Fail(std::string("field \"") + name + "\": not a MAC text");
    return std::nullopt;
  }
  const auto mac = ParseMac(v.toString().toStdString());
  if (!mac) {
    Fail(std::string("field \"") + name + "\": bad MAC \"" + v.toString().toStdString() + "\"");
    return std::nullopt;
  }
  *present = true;
  return Mac(*mac);
}

std::optional<std::string> CommandFields::Text(const char* name, std::optional<std::string> fallback) {
  if (!ok()) return std::nullopt;
  const QJsonValue v = c_.value(QLatin1String(name));
  if (v.isUndefined()) {
    if (!fallback) Fail(std::string("missing field \"") + name + "\"");
    return fallback;
  }
  if (!v.isString()) {
    Fail(std::string("field \"") + name + "\": not a string");
    return std::nullopt;
  }
  return v.toString().toStdString();
}

}  // namespace qor::sim
