// The dump decodes what the driver was given: configuration, WAN settings, lists, rule sets; byte
// texts that are not UTF-8 appear as hex.

#include <cstring>

#include <QJsonArray>

#include <gtest/gtest.h>

#include "dll/block_io.h"
#include "simulator/filter_sim_core.h"

namespace qor::sim {
namespace {

using dll::PutU16;
using dll::PutU32;

// Sends one request block to the core; true when the driver carried it out.
bool Send(FilterSimCore& core, const Bytes& block) {
  Bytes m(12);
  PutU32(m, 0, QOR_CHANNEL_MAGIC);
  PutU32(m, 4, IOCTL_DRIVER_REQUEST);
  PutU32(m, 8, static_cast<std::uint32_t>(block.size()));
  m.insert(m.end(), block.begin(), block.end());
  const DeviceAnswer a = core.HandleDeviceMessage(m, false, {});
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

}  // namespace
}  // namespace qor::sim
