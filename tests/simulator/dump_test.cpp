// The dump decodes what the driver was given: configuration, WAN settings, lists, rule sets; byte
// texts that are not UTF-8 appear as hex.

#include <cstring>

#include <QJsonArray>

#include <gtest/gtest.h>

#include "dll/block_io.h"
#include "simulator/filter_sim_core.h"
#include "tests/support/udp_peer.h"

namespace qor::sim {
namespace {

using dll::PutU16;
using dll::PutU32;

// Sends one request block to the core; true when the driver carried it out. The answer's block
// replaces the request's when `answer` is given.
bool Send(FilterSimCore& core, const Bytes& block, Bytes* answer = nullptr) {
  Bytes m(12);
  PutU32(m, 0, QOR_CHANNEL_MAGIC);
  PutU32(m, 4, IOCTL_DRIVER_REQUEST);
  PutU32(m, 8, static_cast<std::uint32_t>(block.size()));
  m.insert(m.end(), block.begin(), block.end());
  const DeviceAnswer a = core.HandleDeviceMessage(m, false, {});
  if (answer != nullptr) *answer = a.block;
  return a.result != 0 && a.block.size() == block.size() && dll::GetU32(a.block, a.block.size() - 4) != 0;
}

Bytes Block(int group, int direction) {
  Bytes b(DRIVER_BLOCK_SIZE[group]);
  b[0] = DRIVER_REQUEST_TAG;
  b[1] = static_cast<std::uint8_t>(group);
  b[2] = static_cast<std::uint8_t>(direction);
  return b;
}

constexpr std::uint32_t Addr(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a | (b << 8) | (c << 16) | (d << 24));
}

TEST(SimulatorDump, DecodesWhatTheDriverWasGiven) {
  FilterSimCore core;
  Bytes config = Block(1, 1);
  PutU32(config, 4, Addr(192, 168, 0, 1));
  std::memcpy(config.data() + 8, "\x00\x11\x22\x33\x44\x55", 6);
  PutU32(config, 4 + 96, Addr(8, 8, 8, 8));
  PutU32(config, 4 + 104, 2);
  config[4 + 84] = 3;
  ASSERT_TRUE(Send(core, config));

  Bytes wan = Block(29, 1);
  std::memcpy(wan.data() + 3, "\\DEVICE\\lan", 11);
  std::memcpy(wan.data() + 103, "\xB9\xE3\xB6\xAB", 4);  // GBK bytes: not UTF-8
  PutU32(wan, 204, Addr(1, 2, 3, 4));
  PutU32(wan, 208, Addr(1, 2, 3, 1));
  std::memcpy(wan.data() + 212, "\xAA\xBB\xCC\xDD\xEE\xFF", 6);
  ASSERT_TRUE(Send(core, wan));

  Bytes ports = Block(40, 1);
  PutU16(ports, 4, 0x5000);  // port 80 in network byte order
  PutU16(ports, 6, 0xBB01);  // 443
  PutU32(ports, 44, 2);
  ASSERT_TRUE(Send(core, ports));

  Bytes lan = Block(14, 0);
  PutU32(lan, 4, 1);
  PutU16(lan, 24, 8080);
  PutU32(lan, 44, 1);
  PutU32(lan, 92, Addr(10, 0, 0, 9));
  PutU16(lan, 132, 3389);
  PutU32(lan, 152, 1);
  ASSERT_TRUE(Send(core, lan));

  Bytes mappings = Block(31, 1);
  PutU16(mappings, 4, 8080);
  PutU16(mappings, 44, 80);
  PutU32(mappings, 84, Addr(10, 0, 0, 5));
  std::memcpy(mappings.data() + 164, "\x01\x02\x03\x04\x05\x06", 6);
  PutU32(mappings, 284, 1);
  ASSERT_TRUE(Send(core, mappings));

  Bytes extensions = Block(32, 1);
  std::memcpy(extensions.data() + 3, "jpg|gif|", 8);
  ASSERT_TRUE(Send(core, extensions));

  Bytes other = Block(28, 1);
  other[3] = 0x7F;
  ASSERT_TRUE(Send(core, other));

  const QJsonObject dump = core.Dump();
  const QJsonObject c = dump.value("config").toObject();
  EXPECT_EQ(c.value("lanAddress").toString(), "192.168.0.1");
  EXPECT_EQ(c.value("lanMac").toString(), "00-11-22-33-44-55");
  EXPECT_EQ(c.value("dnsServer").toString(), "8.8.8.8");
  EXPECT_EQ(c.value("bandwidthMode").toInt(), 2);
  EXPECT_EQ(c.value("isolationSegment").toInt(), 3);
  const QJsonObject w = dump.value("wan").toObject();
  EXPECT_EQ(w.value("lanDevice").toString(), "\\DEVICE\\lan");
  EXPECT_EQ(w.value("wanDevice").toObject().value("hex").toString(), "b9e3b6ab");
  EXPECT_EQ(w.value("wanAddress").toString(), "1.2.3.4");
  EXPECT_EQ(w.value("gateway").toString(), "1.2.3.1");
  EXPECT_EQ(w.value("gatewayMac").toString(), "aa-bb-cc-dd-ee-ff");
  const QJsonObject lists = dump.value("lists").toObject();
  EXPECT_EQ(lists.value("defaultPorts").toArray(), (QJsonArray{80, 443}));
  const QJsonObject fw = lists.value("firewallLan").toObject();
  EXPECT_EQ(fw.value("lanOn").toInt(), 1);
  EXPECT_EQ(fw.value("ports").toArray(), (QJsonArray{8080}));
  EXPECT_EQ(fw.value("pairs").toArray()[0].toObject().value("address").toString(), "10.0.0.9");
  EXPECT_EQ(fw.value("pairs").toArray()[0].toObject().value("port").toInt(), 3389);
  const QJsonObject m = lists.value("portMappings").toArray()[0].toObject();
  EXPECT_EQ(m.value("mappedPort").toInt(), 8080);
  EXPECT_EQ(m.value("serverAddress").toString(), "10.0.0.5");
  EXPECT_EQ(m.value("serverMac").toString(), "01-02-03-04-05-06");
  EXPECT_EQ(lists.value("urlExtensions").toString(), "jpg|gif|");
  EXPECT_TRUE(dump.value("blocks").toObject().value("28").toString().startsWith("991c017f"));
  EXPECT_EQ(dump.value("calls").toObject().value("g29/d1").toInt(), 1);

  // A list longer than its block's room is refused and the list stays.
  PutU32(ports, 44, 21);
  EXPECT_FALSE(Send(core, ports));
  EXPECT_EQ(core.Dump().value("lists").toObject().value("defaultPorts").toArray().size(), 2);
  // An extension text without its terminator is refused.
  std::memset(extensions.data() + 3, 'x', 4096);
  EXPECT_FALSE(Send(core, extensions));
  EXPECT_EQ(core.Dump().value("lists").toObject().value("urlExtensions").toString(), "jpg|gif|");
}

TEST(SimulatorDump, StateKeptPerAddressIsBounded) {
  FilterSimCore core;
  int accepted = 0;
  for (std::uint32_t i = 1; i <= 8200; ++i) {
    Bytes limits = Block(21, 1);
    PutU32(limits, 4, i);
    PutU32(limits, 16, 5);
    accepted += Send(core, limits) ? 1 : 0;
  }
  EXPECT_EQ(accepted, 8192);
  Bytes rules = Block(19, 1);
  PutU32(rules, 4, 9000);
  EXPECT_FALSE(Send(core, rules));
  PutU32(rules, 4, 7);
  EXPECT_TRUE(Send(core, rules)) << "an address already kept still takes its rules";
  EXPECT_FALSE(core.Control(R"({"cmd":"url","address":"10.9.9.9","url":"a.cn"})").value("ok").toBool());
}

TEST(SimulatorPlugPlay, GatewayEntriesCarryTheirAnsweredFlags) {
  FilterSimCore core;
  for (int i = 1; i <= 10; ++i) {
    Bytes set = Block(20, 1);
    PutU32(set, 4, Addr(10, 0, 0, i));
    ASSERT_TRUE(Send(core, set)) << i;
  }
  Bytes eleventh = Block(20, 1);
  PutU32(eleventh, 4, Addr(10, 0, 0, 11));
  EXPECT_FALSE(Send(core, eleventh)) << "ten entries";
  ASSERT_TRUE(core.Control(R"({"cmd":"pnp-gateway","gateway":"10.0.0.7","answers":true})").value("ok").toBool());
  ASSERT_TRUE(core.Control(R"({"cmd":"pnp-gateway","gateway":"10.0.0.3"})").value("ok").toBool());
  ASSERT_TRUE(core.Control(R"({"cmd":"pnp-gateway","gateway":"10.0.0.3","answers":false})").value("ok").toBool());
  EXPECT_FALSE(core.Control(R"({"cmd":"pnp-gateway","gateway":"10.0.0.3","answers":1})").value("ok").toBool());
  EXPECT_FALSE(core.Control(R"({"cmd":"pnp-gateway"})").value("ok").toBool());
  Bytes read;
  ASSERT_TRUE(Send(core, Block(20, 0), &read));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(dll::GetU32(read, 4 + 4 * i), Addr(10, 0, 0, i + 1)) << i;
    EXPECT_EQ(read[44 + i], i == 6 ? 1 : 0) << i;
  }
  EXPECT_EQ(read[54], 0);
  EXPECT_EQ(read[55], 0);
  const QJsonArray gateways = core.Dump().value("gateways").toArray();
  ASSERT_EQ(gateways.size(), 10);
  EXPECT_EQ(gateways[6].toObject().value("address").toString(), "10.0.0.7");
  EXPECT_TRUE(gateways[6].toObject().value("answered").toBool());
  EXPECT_FALSE(gateways[2].toObject().value("answered").toBool());
}

TEST(SimulatorPlugPlay, TranslationsAreBoundedAndSeeTrafficWithoutASession) {
  FilterSimCore core;
  // 254 hosts over two networks: the list's room, though each network has addresses left.
  for (int i = 0; i < 254; ++i) {
    Bytes set = Block(16, 1);
    PutU32(set, 4, Addr(10 + i % 2, 1, i / 200, i % 200 + 2));
    ASSERT_TRUE(Send(core, set)) << i;
  }
  Bytes again = Block(16, 1);
  PutU32(again, 4, Addr(10, 1, 0, 2));
  Bytes answer;
  EXPECT_TRUE(Send(core, again, &answer)) << "a host set again keeps its translation";
  EXPECT_EQ(dll::GetU32(answer, 12), Addr(10, 1, 254, 1));
  Bytes more = Block(16, 1);
  PutU32(more, 4, Addr(10, 1, 9, 9));
  EXPECT_FALSE(Send(core, more)) << "the 255th translation";

  // Traffic of a host without any session, by its own and by its translated address.
  ASSERT_TRUE(core.Control(R"({"cmd":"traffic","address":"10.1.0.2","down":100})").value("ok").toBool());
  ASSERT_TRUE(core.Control(R"({"cmd":"traffic","address":"11.1.254.1","down":100})").value("ok").toBool());
  Bytes list;
  ASSERT_TRUE(Send(core, Block(17, 0), &list));
  ASSERT_EQ(dll::GetU32(list, 2292), 254u);
  int active = 0;
  for (int i = 0; i < 254; ++i) {
    if (list[2036 + i] == 0) continue;
    ++active;
    const std::uint32_t host = dll::GetU32(list, 4 + 4 * i);
    EXPECT_TRUE(host == Addr(10, 1, 0, 2) || host == Addr(11, 1, 0, 3)) << host;
  }
  EXPECT_EQ(active, 2);
  ASSERT_TRUE(Send(core, Block(17, 0), &list));
  for (int i = 0; i < 254; ++i) EXPECT_EQ(list[2036 + i], 0) << "a read clears the flags";
}

TEST(SimulatorPlugPlay, NoticesGoFromTheLanAddressToPort11113) {
  FilterSimCore core;
  test::UdpPeer console("127.0.0.83", 11113);
  ASSERT_TRUE(console.Ok()) << "127.0.0.83:11113 is taken";
  EXPECT_FALSE(core.Control(R"({"cmd":"pnp-notice","host":"10.1.2.3","gateway":"10.1.0.1","mac":"00-11-22-33-44-55"})")
                   .value("ok")
                   .toBool())
      << "no LAN address configured";
  Bytes config = Block(1, 1);
  PutU32(config, 4, Addr(127, 0, 0, 83));
  ASSERT_TRUE(Send(core, config));
  ASSERT_TRUE(core.Control(R"({"cmd":"pnp-notice","host":"10.1.2.3","gateway":"10.1.0.1","mac":"00-11-22-33-44-55"})")
                  .value("ok")
                  .toBool());
  ASSERT_TRUE(core.Control(R"({"cmd":"pnp-notice","bytes":"0102","to":"127.0.0.83"})").value("ok").toBool());
  EXPECT_FALSE(core.Control(R"({"cmd":"pnp-notice","bytes":"010","to":"127.0.0.83"})").value("ok").toBool());
  EXPECT_FALSE(core.Control(R"({"cmd":"pnp-notice","bytes":"01","host":"10.1.2.3"})").value("ok").toBool());
  const auto notice = console.Receive(2000);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->address, "127.0.0.83");
  EXPECT_EQ(notice->bytes, std::string("\x0a\x01\x02\x03\x0a\x01\x00\x01\x00\x11\x22\x33\x44\x55", 14));
  const auto raw = console.Receive(2000);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes, std::string("\x01\x02", 2));
  const QJsonArray sent = core.Dump().value("plugplay").toObject().value("sent").toArray();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].toObject().value("hex").toString(), "0a0102030a010001001122334455");
  EXPECT_EQ(sent[0].toObject().value("to").toString(), "127.0.0.83");
  EXPECT_EQ(sent[0].toObject().value("port").toInt(), 11113);
  EXPECT_TRUE(core.Dump().value("plugplay").toObject().value("received").toArray().isEmpty());
}

}  // namespace
}  // namespace qor::sim
