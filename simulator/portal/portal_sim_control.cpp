// The JSON-line control of the portal stand-in (see portal_sim.h for the operations).
#include "simulator/portal/portal_sim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "console/common/gbk.h"
#include "simulator/portal/portal_command.h"

namespace qor::portalsim {
namespace {

std::string Answer(QJsonObject object) {
  if (!object.contains("ok")) object.insert("ok", true);
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string Error(const std::string& why) {
  return Answer(QJsonObject{{"ok", false}, {"error", QString::fromStdString(why)}});
}

// A text value: strings as they stand, numbers in decimal.
std::string Text(const QJsonObject& o, const char* key, const std::string& fallback = {}) {
  const QJsonValue v = o.value(key);
  if (v.isString()) return v.toString().toStdString();
  if (v.isDouble()) return std::to_string(static_cast<long long>(v.toDouble()));
  return fallback;
}

// An optional tag: absent or null leaves it out.
std::optional<std::string> Tag(const QJsonObject& o, const char* key) {
  if (!o.contains(key) || o.value(key).isNull()) return std::nullopt;
  return Text(o, key);
}

std::uint32_t Number(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(key);
  if (v.isDouble()) {
    const double d = v.toDouble();
    return d <= 0 ? 0 : d >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(d);
  }
  if (v.isString()) return static_cast<std::uint32_t>(v.toString().toULongLong());
  return 0;
}

// The operations on the stand-in's own tables and log; nothing for another op.
std::optional<std::string> ControlTables(CPortalSim& sim, const std::string& op, const QJsonObject& o) {
  if (op == "ping") return Answer({});
  if (op == "set_account") {
    PortalAccount account;
    account.userId = Text(o, "userid");
    if (o.contains("pass")) account.pass = Tag(o, "pass");
    account.remaintime = Tag(o, "remaintime");
    account.remaindata = Tag(o, "remaindata");
    account.proxy = Tag(o, "proxy");
    account.bindip = Tag(o, "bindip");
    account.bindmac = Tag(o, "bindmac");
    account.info = Tag(o, "info");
    account.body = Tag(o, "body");
    sim.SetAccount(account);
    return Answer({});
  }
  if (op == "remove_account") {
    sim.RemoveAccount(Text(o, "userid"));
    return Answer({});
  }
  if (op == "clear_accounts") {
    sim.ClearAccounts();
    return Answer({});
  }
  if (op == "set_card") {
    PortalCard card;
    card.loginName = Text(o, "loginname");
    card.password = Text(o, "password");
    card.userId = Text(o, "userid");
    card.remaintime = Text(o, "remaintime", card.remaintime);
    card.remaindata = Text(o, "remaindata", card.remaindata);
    sim.SetCard(card);
    return Answer({});
  }
  if (op == "set_prepaid") {
    sim.SetPrepaidOffered(o.value("on").toBool(true));
    return Answer({});
  }
  if (op == "set_fault") {
    const auto mode = FaultModeFromName(Text(o, "mode"));
    if (!mode) return Error("unknown fault mode '" + Text(o, "mode") + "'");
    sim.SetFault(Text(o, "path"), *mode, o.value("trickle_ms").toInt(1000));
    return Answer({});
  }
  if (op == "requests") {
    QJsonArray list;
    for (const auto& r : sim.Requests()) {
      list.append(QJsonObject{{"peer", QString::fromStdString(r.peer)},
                              {"path", QString::fromStdString(r.path)},
                              {"raw", QString::fromUtf8(r.raw.data(), static_cast<qsizetype>(r.raw.size()))}});
    }
    return Answer({{"requests", list}});
  }
  if (op == "clear_requests") {
    sim.ClearRequests();
    return Answer({});
  }
  if (op == "counts") {
    return Answer({{"checkuser", static_cast<int>(sim.Count("/checkuser.php"))},
                   {"checkuser1", static_cast<int>(sim.Count("/checkuser1.php"))},
                   {"mytimer", static_cast<int>(sim.Count("/mytimer.php"))}});
  }
  return std::nullopt;
}

// The operations towards the console: command datagrams and database queue rows.
std::optional<std::string> ControlOutward(CPortalSim& sim, const std::string& op, const QJsonObject& o) {
  std::string error;
  if (op == "send_command") {
    std::string bytes;
    if (o.contains("text")) {
      bytes = GbkFromUtf8(Text(o, "text"));
    } else {
      std::vector<std::pair<std::string, std::string>> fields;
      for (const QJsonValue& f : o.value("fields").toArray()) {
        const QJsonArray pair = f.toArray();
        fields.emplace_back(pair.at(0).toString().toStdString(), pair.at(1).toString().toStdString());
      }
      bytes = PortalCommandText(Text(o, "command"), fields);
    }
    const int port = o.value("port").toInt(PORTAL_COMMAND_PORT);
    if (port < 1 || port > 65535) return Error("port out of range");
    const bool sent =
        sim.SendCommand(Text(o, "from", "127.0.0.1"), Text(o, "to"), static_cast<std::uint16_t>(port), bytes, &error);
    return sent ? Answer({}) : Error(error);
  }
  if (op == "insert_login") {
    QueuedLogin login;
    login.ipaddr = Text(o, "ipaddr");
    login.userId = Text(o, "userid");
    login.type = Text(o, "type", login.type);
    login.remainTime = Number(o, "remaintime");
    login.remainData = Number(o, "remaindata");
    login.mac = Text(o, "mac");
    login.processed = Tag(o, "processed");
    return sim.InsertLogin(login, &error) ? Answer({}) : Error(error);
  }
  if (op == "insert_logout") {
    return sim.InsertLogout(Text(o, "ipaddr"), Number(o, "flag"), &error) ? Answer({}) : Error(error);
  }
  if (op == "insert_addusertime") {
    return sim.InsertTopUp(Text(o, "userid"), Number(o, "time"), Number(o, "data"), &error) ? Answer({}) : Error(error);
  }
  if (op == "insert_refresh") {
    return sim.InsertRefresh(Number(o, "flag"), &error) ? Answer({}) : Error(error);
  }
  return std::nullopt;
}

}  // namespace

std::string CPortalSim::ExecuteControl(std::string_view line) {
  QJsonParseError parseError{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &parseError);
  if (!doc.isObject()) return Error("not a JSON object: " + parseError.errorString().toStdString());
  const QJsonObject o = doc.object();
  const std::string op = Text(o, "op");

  if (auto answer = ControlTables(*this, op, o)) return *answer;
  if (auto answer = ControlOutward(*this, op, o)) return *answer;
  return Error("unknown op '" + op + "'");
}

}  // namespace qor::portalsim
