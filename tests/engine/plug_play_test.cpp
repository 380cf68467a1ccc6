// The plug-and-play rules without the driver: which notices are echoed, added or ignored, the
// driver's gateway entries, and plugplay.txt.
#include "console/engine/plug_play.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

namespace qor::test {
namespace {

std::uint32_t Ip(const char* text) { return ParseAddress(text).value_or(0); }

const char* Name(PlugPlayAction a) {
  switch (a) {
    case PlugPlayAction::Echo: return "echo";
    case PlugPlayAction::Add: return "add";
    case PlugPlayAction::Ignore: return "ignore";
  }
  return "?";
}

TEST(PlugPlayNotice, ClassificationTable) {
  const std::uint32_t lan = Ip("192.168.0.1");
  PlugPlayTables known;
  ASSERT_TRUE(known.AddHost({Ip("10.1.2.3"), Ip("10.1.0.1"), Ip("10.1.254.1")}));
  PlugPlayTables full;
  for (std::uint32_t i = 0; i < PlugPlayTables::HOSTS_MAX; ++i) {
    const std::string host = "172.16." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 2);
    ASSERT_TRUE(full.AddHost({Ip(host.c_str()), Ip("172.16.0.1"), Ip(("172.16.254." + std::to_string(i + 1)).c_str())}));
  }
  ASSERT_TRUE(full.HostsFull());
  const PlugPlayTables empty;
  struct Case {
    int line;
    const char* host;
    const char* gateway;
    std::uint32_t segment;
    const PlugPlayTables* tables;
    PlugPlayAction expected;
  };
  const Case cases[] = {
      // Isolated clients in the DHCP server's internal segment (5): only .1 routes it.
      {__LINE__, "192.168.5.20", "192.168.5.1", 5, &empty, PlugPlayAction::Echo},
      {__LINE__, "192.168.5.1", "192.168.5.1", 5, &empty, PlugPlayAction::Ignore},
      {__LINE__, "192.168.5.20", "192.168.5.17", 5, &empty, PlugPlayAction::Ignore},
      // External segments: the router of the host's block of 16, or .1.
      {__LINE__, "192.168.7.18", "192.168.7.17", 5, &empty, PlugPlayAction::Echo},
      {__LINE__, "192.168.7.17", "192.168.7.17", 5, &empty, PlugPlayAction::Ignore},
      {__LINE__, "192.168.7.18", "192.168.7.33", 5, &empty, PlugPlayAction::Ignore},
      {__LINE__, "192.168.7.18", "192.168.7.1", 5, &empty, PlugPlayAction::Echo},
      {__LINE__, "192.168.7.18", "192.168.7.17", 0, &empty, PlugPlayAction::Echo},
      {__LINE__, "192.168.5.20", "192.168.5.1", 0, &empty, PlugPlayAction::Echo},
      // In the LAN's /16 but not such a pattern: the LAN's own /24, a gateway in another /24.
      {__LINE__, "192.168.0.20", "192.168.0.1", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "192.168.7.18", "192.168.8.17", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "192.168.7.18", "10.0.0.1", 0, &empty, PlugPlayAction::Ignore},
      // Foreign hosts.
      {__LINE__, "10.1.2.3", "10.1.0.1", 0, &empty, PlugPlayAction::Add},
      {__LINE__, "10.1.2.3", "10.2.0.1", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "10.1.2.3", "10.1.2.3", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "0.0.0.0", "10.1.0.1", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "10.1.2.3", "0.0.0.0", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "0.1.2.3", "0.1.0.1", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "224.1.2.3", "224.1.0.1", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "255.255.2.3", "255.255.255.255", 0, &empty, PlugPlayAction::Ignore},
      {__LINE__, "10.1.2.3", "10.1.0.1", 0, &known, PlugPlayAction::Echo},
      {__LINE__, "10.1.2.3", "10.1.0.2", 0, &known, PlugPlayAction::Ignore},
      {__LINE__, "10.1.2.4", "10.1.0.1", 0, &known, PlugPlayAction::Add},
      {__LINE__, "10.1.2.3", "10.1.0.1", 0, &full, PlugPlayAction::Ignore},
      {__LINE__, "172.16.0.2", "172.16.0.1", 0, &full, PlugPlayAction::Echo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_STREQ(Name(ClassifyPlugPlayNotice(Ip(c.host), Ip(c.gateway), lan, c.segment, *c.tables)), Name(c.expected))
        << c.host << " via " << c.gateway;
  }
}

TEST(PlugPlayTables, HostTableIsFoundBothWaysAndBounded) {
  PlugPlayTables t;
  EXPECT_TRUE(t.AddHost({Ip("10.1.2.3"), Ip("10.1.0.1"), Ip("10.1.254.1")}));
  EXPECT_FALSE(t.AddHost({Ip("10.1.2.3"), Ip("10.1.0.1"), Ip("10.1.254.2")})) << "a host has one row";
  EXPECT_FALSE(t.AddHost({Ip("10.1.2.4"), Ip("10.1.0.1"), Ip("10.1.254.1")})) << "a translated address has one host";
  EXPECT_FALSE(t.AddHost({Ip("10.1.2.5"), Ip("10.1.0.1"), 0})) << "0 is no translation";
  ASSERT_NE(t.FindByTranslated(Ip("10.1.254.1")), nullptr);
  EXPECT_EQ(t.FindByTranslated(Ip("10.1.254.1"))->host, Ip("10.1.2.3"));
  t.RemoveHost(Ip("10.1.2.3"));
  EXPECT_EQ(t.FindHost(Ip("10.1.2.3")), nullptr);
  EXPECT_EQ(t.FindByTranslated(Ip("10.1.254.1")), nullptr);
  for (std::uint32_t i = 1; i <= 300; ++i) t.AddHost({i << 24 | 10, Ip("10.0.0.1"), i << 24 | 254u << 16 | 10});
  EXPECT_EQ(t.HostCount(), PlugPlayTables::HOSTS_MAX);
  t.Pending()[3].host = Ip("10.1.2.3");
  EXPECT_TRUE(t.AnyPending());
  t.Idle()[1] = 4;
  t.Clear();
  EXPECT_FALSE(t.AnyPending());
  EXPECT_EQ(t.HostCount(), 0u);
  EXPECT_TRUE(t.Idle().empty());
}

TEST(PlugPlayGateways, EachFlagPositionBelongsToItsOwnGateway) {
  std::uint8_t entries[40] = {};
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::uint32_t g = Ip(("10.0.0." + std::to_string(i + 1)).c_str());
    std::memcpy(entries + 4 * i, &g, 4);
  }
  for (std::size_t set = 0; set < 10; ++set) {
    SCOPED_TRACE(set);
    // The flag bytes as the driver's block holds them at 44, read back as the library's three words.
    std::uint8_t flags[12] = {};
    flags[set] = 1;
    std::array<std::uint32_t, 3> words{};
    for (std::size_t w = 0; w < 3; ++w) {
      words[w] = flags[4 * w] | flags[4 * w + 1] << 8 | flags[4 * w + 2] << 16 | static_cast<std::uint32_t>(flags[4 * w + 3]) << 24;
    }
    const auto decoded = DecodeGatewayEntries(std::span<const std::uint8_t, 40>(entries), words);
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(decoded[i].gateway, Ip(("10.0.0." + std::to_string(i + 1)).c_str()));
      EXPECT_EQ(decoded[i].answered, i == set) << i;
      EXPECT_EQ(GatewayAnswered(decoded, decoded[i].gateway), i == set) << i;
    }
  }
}

TEST(PlugPlayGateways, UnusedEntriesAndRepeatsDoNotAnswer) {
  std::uint8_t entries[40] = {};
  const std::uint32_t g = Ip("10.0.0.9");
  std::memcpy(entries + 4, &g, 4);   // entry 1
  std::memcpy(entries + 8, &g, 4);   // entry 2 repeats it
  // Entry 0 is unused but flagged, entry 2 flagged: neither counts.
  const std::array<std::uint32_t, 3> words{0x00010001u, 0, 0};
  const auto decoded = DecodeGatewayEntries(std::span<const std::uint8_t, 40>(entries), words);
  EXPECT_TRUE(decoded[0].answered);
  EXPECT_EQ(decoded[0].gateway, 0u);
  EXPECT_FALSE(GatewayAnswered(decoded, 0));
  EXPECT_FALSE(GatewayAnswered(decoded, g)) << "the first entry of a gateway counts";
  EXPECT_FALSE(GatewayAnswered(decoded, Ip("10.0.0.10")));
}

TEST(PlugPlayConfigFile, RoundTripsAndHandEditedFiles) {
  TempHome home;
  const std::string path = home.File(PLUGPLAY_CONFIG_FILE_NAME);
  struct Case {
    int line;
    PlugPlaySettings written;
    std::string bytes;
  };
  const Case writes[] = {
      {__LINE__, {1, "8.8.8.8"}, "1\r\n"},
      {__LINE__, {0, "8.8.8.8"}, "0\r\n8.8.8.8\r\n"},
      {__LINE__, {0, ""}, "0\r\n\r\n"},
  };
  for (const Case& c : writes) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(WritePlugPlayConfig(path, c.written));
    EXPECT_EQ(home.Read(PLUGPLAY_CONFIG_FILE_NAME), c.bytes);
    const PlugPlaySettings expected{c.written.dnsForwarding, c.written.dnsForwarding != 0 ? "" : c.written.dnsServer};
    EXPECT_EQ(ReadPlugPlayConfig(path), expected);
  }
  struct Read {
    int line;
    std::string bytes;
    PlugPlaySettings expected;
  };
  const Read reads[] = {
      {__LINE__, "0", {0, ""}},
      {__LINE__, "0\r\n8.8.4.4", {0, "8.8.4.4"}},
      {__LINE__, "0\r\nnot-an-address\r\n", {0, ""}},
      {__LINE__, "0\r\n8.8.4\r\n", {0, ""}},
      {__LINE__, "yes\r\n8.8.4.4\r\n", {0, "8.8.4.4"}},
      {__LINE__, "1\r\n8.8.4.4\r\n", {1, ""}},
      {__LINE__, "", {0, ""}},
      {__LINE__, std::string("\xff\xfe\0\x01", 4), {0, ""}},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.line);
    home.Write(PLUGPLAY_CONFIG_FILE_NAME, r.bytes);
    EXPECT_EQ(ReadPlugPlayConfig(path), r.expected);
  }
  std::filesystem::remove(path);
  EXPECT_EQ(ReadPlugPlayConfig(path), PlugPlaySettings{});
  std::filesystem::create_directory(path);
  EXPECT_EQ(ReadPlugPlayConfig(path), PlugPlaySettings{});
  EXPECT_FALSE(WritePlugPlayConfig(path, {1, ""}));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace qor::test
