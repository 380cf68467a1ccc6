// The control commands: what each answers, and bad input refused with an error and no change.

#include <arpa/inet.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "simulator/filter_sim_core.h"

namespace qor::sim {
namespace {

std::string Text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

TEST(SimulatorControl, BadInputIsRefusedAndChangesNothing) {
  FilterSimCore core;
  ASSERT_TRUE(core.Control(R"({"cmd":"host","address":"10.0.0.1","mac":"00-11-22-33-44-55"})").value("ok").toBool());
  ASSERT_TRUE(core.Control(R"({"cmd":"url","address":"10.0.0.1","url":"a.cn/x","time":9})").value("ok").toBool());
  const std::string before = Text(core.Dump());
  const struct {
    int line;
    const char* json;
    const char* error;  // a part of the error text
  } cases[] = {
      {__LINE__, "", "malformed JSON"},
      {__LINE__, "{", "malformed JSON"},
      {__LINE__, "[1,2]", "not an object"},
      {__LINE__, "42", "malformed JSON"},
      {__LINE__, R"({"cmd":"host","address":"10.0.0.2"} trailing)", "malformed JSON"},
      {__LINE__, R"({})", "missing field \"cmd\""},
      {__LINE__, R"({"cmd":"explode"})", "unknown command"},
      {__LINE__, R"({"cmd":7})", "missing field \"cmd\""},
      {__LINE__, R"({"cmd":"dump","x":1})", "unknown field \"x\""},
      {__LINE__, R"({"cmd":"host","address":"10.0.0.2","colour":"red"})", "unknown field"},
      {__LINE__, R"({"cmd":"host"})", "not an address"},
      {__LINE__, R"({"cmd":"host","address":"10.0.0"})", "bad address"},
      {__LINE__, R"({"cmd":"host","address":"256.0.0.1"})", "bad address"},
      {__LINE__, R"({"cmd":"host","address":" 10.0.0.2"})", "bad address"},
      {__LINE__, R"({"cmd":"host","address":167772162})", "not an address"},
      {__LINE__, R"({"cmd":"host","address":"0.0.0.0"})", "no host"},
      {__LINE__, R"({"cmd":"host","address":"10.0.0.2","mac":"00-11-22-33-44"})", "bad MAC"},
      {__LINE__, R"({"cmd":"host","address":"10.0.0.2","mac":"00-11-22-33-44-zz"})", "bad MAC"},
      {__LINE__, R"({"cmd":"host","address":"10.0.0.2","mac":7})", "not a MAC"},
      {__LINE__, R"({"cmd":"traffic","address":"10.0.0.1","down":-1})", "0..4294967295"},
      {__LINE__, R"({"cmd":"traffic","address":"10.0.0.1","down":4294967296})", "0..4294967295"},
      {__LINE__, R"({"cmd":"traffic","address":"10.0.0.1","up":1.5})", "0..4294967295"},
      {__LINE__, R"({"cmd":"traffic","address":"10.0.0.1","up":"12"})", "0..4294967295"},
      {__LINE__, R"({"cmd":"visit","destination":"1.1.1.1"})", "needs \"address\" or \"slot\""},
      {__LINE__, R"({"cmd":"visit","slot":2048,"destination":"1.1.1.1"})", "0..2047"},
      {__LINE__, R"({"cmd":"visit","slot":1,"destination":"1.1.1.1","protocol":256})", "0..255"},
      {__LINE__, R"({"cmd":"visit","slot":1,"destination":"1.1.1.1","port":65536})", "0..65535"},
      {__LINE__, R"({"cmd":"visit","slot":1,"destination":"0.0.0.0"})", "no destination"},
      {__LINE__, R"({"cmd":"visit","address":"10.0.0.1","destination":"1.1.1.1","name":"123456789012345678901234567890123"})",
       "longer than 32 bytes"},
      {__LINE__, R"({"cmd":"url","address":"10.0.0.1","url":"a","time":0})", "would end the log"},
      {__LINE__, R"({"cmd":"url","address":"10.0.0.1","url":""})", "empty"},
      {__LINE__, R"({"cmd":"url","address":"10.0.0.1","url":"a\u0000b"})", "NUL"},
      {__LINE__, R"({"cmd":"url","address":"10.0.0.1"})", "missing field \"url\""},
      {__LINE__, R"({"cmd":"event","type":256,"value":1})", "0..255"},
      {__LINE__, R"({"cmd":"event","type":5})", "exactly one"},
      {__LINE__, R"({"cmd":"event","type":5,"value":1,"address":"1.1.1.1"})", "exactly one"},
      {__LINE__, R"({"cmd":"frame","hex":"abc"})", "not hex"},
      {__LINE__, R"({"cmd":"frame","hex":"zz"})", "not hex"},
      {__LINE__, R"({"cmd":"frame","hex":""})", "1 to 65536"},
      {__LINE__, R"({"cmd":"adapters","adapters":"eth0"})", "not an array"},
      {__LINE__, R"({"cmd":"adapters","adapters":[{"name":"eth0"}]})", "\"description\""},
      {__LINE__, R"({"cmd":"adapters","hex":"00","first":1})", "stands alone"},
      {__LINE__, R"({"cmd":"fail","mode":"explode"})", "field \"mode\""},
      {__LINE__, R"({"cmd":"fail"})", "missing field \"mode\""},
      {__LINE__, R"({"cmd":"fail","code":"reset","mode":"status0"})", "requests only"},
      {__LINE__, R"({"cmd":"fail","code":"reset","group":1,"mode":"error"})", "belong to requests"},
      {__LINE__, R"({"cmd":"fail","code":"boot","mode":"error"})", "unknown channel code"},
      {__LINE__, R"({"cmd":"fail","code":12345,"mode":"error"})", "unknown channel code"},
      {__LINE__, R"({"cmd":"fail","group":5,"mode":"error"})", "no such group"},
      {__LINE__, R"({"cmd":"fail","group":41,"mode":"error"})", "0..40"},
      {__LINE__, R"({"cmd":"fail","control":12,"mode":"error"})", "0..11"},
      {__LINE__, R"({"cmd":"fail","control":3,"group":2,"mode":"error"})", "a code 1..11 of group 0"},
      {__LINE__, R"({"cmd":"fail","group":21,"mode":"patch","offset":21})", "beyond the group's block"},
      {__LINE__, R"({"cmd":"fail","group":21,"mode":"patch"})", "missing field \"offset\""},
      {__LINE__, R"({"cmd":"fail","group":21,"mode":"error","offset":4})", "belong to patch"},
      {__LINE__, R"({"cmd":"fail","mode":"delay","ms":0})", "1..60000"},
      {__LINE__, R"({"cmd":"fail","mode":"delay","ms":60001})", "0..60000"},
      {__LINE__, R"({"cmd":"fail","mode":"error","count":0})", "1 or more"},
      {__LINE__, R"({"cmd":"fail","code":"reset","mode":"garbage","ms":5})", "belongs to delay"},
      {__LINE__, R"({"cmd":"restart","keep":1})", "not true or false"},
      {__LINE__, R"({"cmd":"restart","table":true})", "unknown field \"table\""},
      {__LINE__, R"({"cmd":"last","group":99})", "0..40"},
      {__LINE__, R"({"cmd":"last","group":1,"direction":1})", "nothing received"},
      {__LINE__, R"({"cmd":"last","code":"request"})", "other than request"},
      {__LINE__, R"({"cmd":"last","control":3,"group":0})", "stands alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE(c.json);
    const QJsonObject answer = core.Control(c.json);
    EXPECT_FALSE(answer.value("ok").toBool(true));
    EXPECT_NE(answer.value("error").toString().toStdString().find(c.error), std::string::npos)
        << answer.value("error").toString().toStdString();
    EXPECT_EQ(Text(core.Dump()), before);
  }
  // A URL log holds a bounded number of entries.
  for (int i = 0; i < 4095; ++i) {
    ASSERT_TRUE(core.Control(R"({"cmd":"url","address":"10.0.0.1","url":"b.cn"})").value("ok").toBool());
  }
  EXPECT_FALSE(core.Control(R"({"cmd":"url","address":"10.0.0.1","url":"b.cn"})").value("ok").toBool());
}

TEST(SimulatorControl, CommandsAnswerWhatTheyDid) {
  FilterSimCore core;
  auto ok = [&](const char* json) {
    const QJsonObject a = core.Control(json);
    EXPECT_TRUE(a.value("ok").toBool()) << json << " " << Text(a);
    return a;
  };
  EXPECT_FALSE(ok(R"({"cmd":"host","address":"10.0.0.1"})").value("passed").toBool());
  EXPECT_FALSE(ok(R"({"cmd":"traffic","address":"10.0.0.1","down":5})").value("counted").toBool());
  EXPECT_EQ(ok(R"({"cmd":"visit","slot":3,"destination":"1.2.3.4","port":443,"protocol":17})").value("slot").toInt(), 3);
  const QJsonObject visit = ok(R"({"cmd":"visit","address":"10.0.0.1","destination":"1.2.3.4","name":"a.cn"})");
  EXPECT_EQ(visit.value("slot").toInt(), -1) << "not admitted: no slot";
  EXPECT_TRUE(visit.value("listed").toBool());
  EXPECT_TRUE(ok(R"({"cmd":"url","address":"10.0.0.1","url":"a.cn/"})").value("recorded").toBool());
  EXPECT_EQ(ok(R"({"cmd":"event","type":9,"value":4294967295})").value("queued").toInt(), 2);
  ok(R"({"cmd":"frame","hex":"00ff"})");
  ok(R"({"cmd":"adapters","adapters":[]})");
  EXPECT_EQ(ok(R"({"cmd":"fail","code":2147483652,"group":2,"mode":"error"})").value("pending").toInt(), 1);
  EXPECT_EQ(ok(R"({"cmd":"fail","code":"read-frame","mode":"delay","ms":5,"count":2})").value("pending").toInt(), 2);
  QJsonObject dump = ok(R"({"cmd":"dump"})");
  EXPECT_EQ(dump.value("faults").toArray().size(), 2);
  EXPECT_EQ(dump.value("faults").toArray()[1].toObject().value("remaining").toInt(), 2);
  EXPECT_EQ(dump.value("slots").toArray()[0].toObject().value("recent").toArray()[0].toObject().value("port").toInt(), 443);
  EXPECT_EQ(dump.value("clients").toArray()[0].toObject().value("destinations").toArray()[0].toObject().value("name"), "a.cn");
  EXPECT_EQ(dump.value("events").toArray()[1].toObject().value("value").toDouble(), 4294967295.0);
  ok(R"({"cmd":"clear-faults"})");
  EXPECT_TRUE(core.Dump().value("faults").toArray().isEmpty());
  ok(R"({"cmd":"reset"})");
  dump = core.Dump();
  EXPECT_TRUE(dump.value("hosts").toArray().isEmpty());
  EXPECT_TRUE(dump.value("clients").toArray().isEmpty());
  EXPECT_TRUE(dump.value("events").toArray().isEmpty());
  EXPECT_EQ(dump.value("frames").toObject().value("queued").toInt(), 0);
}

TEST(SimulatorControl, EventQueueKeepsTheNewest) {
  FilterSimCore core;
  for (int i = 1; i <= 4100; ++i) {
    ASSERT_TRUE(core.Control(R"({"cmd":"event","type":1,"value":)" + std::to_string(i) + "}").value("ok").toBool());
  }
  const QJsonObject dump = core.Dump();
  EXPECT_EQ(dump.value("events").toArray().size(), 4096);
  EXPECT_EQ(dump.value("eventsDropped").toInt(), 4);
  EXPECT_EQ(dump.value("events").toArray()[0].toObject().value("value").toInt(), 5);
}

TEST(SimulatorControl, PppoeRelayQueuesWhatItSendsAndLogsWhatItReceives) {
  FilterSimCore core;
  const struct {
    int line;
    const char* json;
    const char* error;
  } refused[] = {
      {__LINE__, R"({"cmd":"pppoe-pap","hex":"00"})", "relay is off"},
      {__LINE__, R"({"cmd":"pppoe-end","address":"10.0.0.9"})", "relay is off"},
      {__LINE__, R"({"cmd":"pppoe-keepalive","address":"10.0.0.9"})", "relay is off"},
      {__LINE__, R"({"cmd":"pppoe-answer-probes","address":"10.0.0.9"})", "missing"},
      {__LINE__, R"({"cmd":"pppoe-shout"})", "unknown command"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const QJsonObject a = core.Control(c.json);
    EXPECT_FALSE(a.value("ok").toBool());
    EXPECT_NE(a.value("error").toString().toStdString().find(c.error), std::string::npos) << Text(a);
  }

  int wakes = 0;
  core.EnablePppoeRelay(htonl(0xC0A84D01), [&] { ++wakes; });
  EXPECT_FALSE(core.Control(R"({"cmd":"pppoe-pap","hex":""})").value("ok").toBool());
  EXPECT_FALSE(core.Control(R"({"cmd":"pppoe-pap","hex":"0"})").value("ok").toBool());
  const std::string largest(2 * 65507, 'a');
  EXPECT_FALSE(core.Control(QJsonObject{{"cmd", "pppoe-pap"}, {"hex", QString::fromStdString(largest + "aa")}})
                   .value("ok")
                   .toBool());
  EXPECT_TRUE(core.Control(QJsonObject{{"cmd", "pppoe-pap"}, {"hex", QString::fromStdString(largest)}})
                  .value("ok")
                  .toBool());
  EXPECT_TRUE(core.Control(R"({"cmd":"pppoe-end","address":"192.168.77.10"})").value("ok").toBool());
  EXPECT_TRUE(core.Control(R"({"cmd":"pppoe-answer-probes","address":"192.168.77.11","on":1})").value("ok").toBool());
  auto sent = core.TakePppoeOutgoing();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sourcePort, 1115);
  EXPECT_EQ(sent[0].bytes.size(), 65507u);
  EXPECT_EQ(sent[1].sourcePort, 1116);
  EXPECT_EQ(sent[1].bytes, (Bytes{192, 168, 77, 10}));
  EXPECT_EQ(wakes, 2);

  // Probes: only the address that answers gets a keep-alive back; answers and terminates are logged.
  const std::uint8_t probe10[] = {192, 168, 77, 10};
  const std::uint8_t probe11[] = {192, 168, 77, 11};
  const std::uint8_t answer[] = {192, 168, 77, 10, 0xaa, 0xbb};
  core.PppoeReceived(1118, probe10);
  core.PppoeReceived(1118, probe11);
  core.PppoeReceived(1115, answer);
  core.PppoeReceived(1116, probe10);
  sent = core.TakePppoeOutgoing();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sourcePort, 1117);
  EXPECT_EQ(sent[0].bytes, (Bytes{192, 168, 77, 11}));
  const QJsonArray log = core.Dump().value("pppoe").toArray();
  ASSERT_EQ(log.size(), 4);
  EXPECT_EQ(log[0].toObject().value("kind").toString(), "probe");
  EXPECT_EQ(log[1].toObject().value("address").toString(), "192.168.77.11");
  EXPECT_EQ(log[2].toObject().value("kind").toString(), "answer");
  EXPECT_EQ(log[2].toObject().value("frame").toString(), "aabb");
  EXPECT_EQ(log[3].toObject().value("kind").toString(), "terminate");
}

}  // namespace
}  // namespace qor::sim
