// A driver scenario through the exports against the simulator: which hosts the driver lists, how it
// counts and folds, limits, removal, totals; and round trips of the stored settings.

#include <cstring>
#include <functional>

#include <QJsonArray>

#include "console/common/net_text.h"
#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

struct HostRow {
  std::string address;
  std::uint32_t down;
  std::uint32_t up;
  bool macValid;
  bool operator==(const HostRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HostRow& h) {
  return os << "{" << h.address << " " << h.down << "/" << h.up << (h.macValid ? " mac" : "") << "}";
}

const std::uint32_t A = Ip("192.168.0.10");
const std::uint32_t F = Ip("192.168.0.20");
const std::uint32_t X = Ip("192.168.0.30");
const std::uint32_t U = Ip("192.168.0.40");
const std::uint32_t P = Ip("192.168.0.50");

class DriverScenario : public DriverTest {
 protected:
  std::vector<HostRow> Hosts() {
    auto table = std::make_unique<DriverHostTable>();
    if (DLL_FUNC_23(table.get(), adapter) == 0) return {{"read failed", 0, 0, false}};
    std::vector<HostRow> out;
    for (std::uint32_t i = 0; i < table->count; ++i) {
      out.push_back({AddressText(table->address[i]), table->bytesDown[i], table->bytesUp[i], table->entry[i].macValid != 0});
    }
    return out;
  }
  bool Traffic(const char* address, int down, int up) {
    return Ok(std::string(R"({"cmd":"traffic","address":")") + address + R"(","down":)" + std::to_string(down) +
              R"(,"up":)" + std::to_string(up) + "}")
        .value("counted")
        .toBool();
  }
  std::uint32_t Counter(std::uint32_t address) {
    std::uint32_t v = 0xFFFFFFFF;
    return DLL_FUNC_18(adapter, address, &v) != 0 ? v : 0xFFFFFFFF;
  }
};

TEST_F(DriverScenario, HostsCountersLimitsAndTotals) {
  const std::uint8_t freeMac[] = {0xF0, 0, 0, 0, 0, 0x20};
  const std::uint8_t forbiddenMac[] = {0xF0, 0, 0, 0, 0, 0x30};
  const std::uint32_t fixed[] = {X, U, P};
  std::uint32_t down = 0, up = 0, limit = 0, value = 0;
  const HostRow a{"192.168.0.10", 0, 0, true}, f{"192.168.0.20", 0, 0, true}, p{"192.168.0.50", 0, 0, false};
  auto with = [](HostRow h, std::uint32_t d, std::uint32_t u) { h.down = d; h.up = u; return h; };
  const struct {
    int line;
    const char* step;
    std::function<bool()> act;
    std::vector<HostRow> hosts;
  } steps[] = {
      {__LINE__, "declared hosts pass nothing by themselves", [&] {
         Ok(R"({"cmd":"host","address":"192.168.0.10","mac":"a0-00-00-00-00-10"})");
         Ok(R"({"cmd":"host","address":"192.168.0.20","mac":"f0-00-00-00-00-20"})");
         Ok(R"({"cmd":"host","address":"192.168.0.30","mac":"f0-00-00-00-00-30"})");
         Ok(R"({"cmd":"host","address":"192.168.0.50"})");
         return true; }, {}},
      {__LINE__, "free MAC and fixed-pass hosts; never a forbidden MAC or an undeclared host", [&] {
         return DLL_FUNC_30(adapter, freeMac, 1) && DLL_FUNC_56(adapter, forbiddenMac, 1) && DLL_FUNC_57(adapter, fixed, 3); },
       {f, p}},
      {__LINE__, "start filtering", [&] { return DLL_FUNC_14(adapter, 1, 0) != 0 && DLL_FUNC_15(adapter) == 1; }, {f, p}},
      {__LINE__, "admit A", [&] { return DLL_FUNC_16(adapter, A, 1000, 2000, 0) != 0; }, {a, f, p}},
      {__LINE__, "traffic counts for passed hosts only", [&] {
         return Traffic("192.168.0.10", 300, 200) && !Traffic("192.168.0.40", 1, 1) && !Traffic("192.168.0.30", 1, 1); },
       {with(a, 300, 200), f, p}},
      {__LINE__, "code 3 reads down + up", [&] { return Counter(A) == 500; }, {with(a, 300, 200), f, p}},
      {__LINE__, "code 4 folds to 0", [&] { return DLL_FUNC_19(adapter, A, &value) != 0 && value == 500 && Counter(A) == 0; },
       {a, f, p}},
      {__LINE__, "admitted again: new bandwidth, counters kept", [&] {
         return Traffic("192.168.0.10", 10, 5) && DLL_FUNC_16(adapter, A, 3000, 4000, 0) != 0 &&
                sim.Dump().value("clients").toArray()[0].toObject().value("bandwidth").toObject().value("up").toInt() == 4000; },
       {with(a, 10, 5), f, p}},
      {__LINE__, "the pair, then the limit: 0 leaves a value unchanged", [&] {
         return DLL_FUNC_54(adapter, A, 100, 200, 0) && DLL_FUNC_54(adapter, A, 0, 0, 7) &&
                DLL_FUNC_55(adapter, A, &down, &up, &limit) && down == 100 && up == 200 && limit == 7; },
       {with(a, 10, 5), f, p}},
      {__LINE__, "codes 2 to 4 refuse hosts the driver does not pass", [&] {
         return DLL_FUNC_17(adapter, U) == 0 && DLL_FUNC_18(adapter, X, &value) == 0 && DLL_FUNC_19(adapter, U, &value) == 0; },
       {with(a, 10, 5), f, p}},
      {__LINE__, "remove A", [&] { return DLL_FUNC_17(adapter, A) != 0 && Counter(A) == 0xFFFFFFFF; }, {f, p}},
      {__LINE__, "a host passed by a list stays listed, its limits forgotten", [&] {
         return DLL_FUNC_54(adapter, P, 1, 1, 1) && DLL_FUNC_17(adapter, P) &&
                DLL_FUNC_55(adapter, P, &down, &up, &limit) && down + up + limit == 0; },
       {f, p}},
      {__LINE__, "totals: code 9 reads, code 10 reads and resets", [&] {
         return Traffic("192.168.0.20", 1000, 0) && DLL_FUNC_33(adapter, &value) && value == 1515 &&
                DLL_FUNC_34(adapter, &value) && value == 1515 && DLL_FUNC_33(adapter, &value) && value == 0; },
       {with(f, 1000, 0), p}},
      {__LINE__, "code 5 forgets every client, the lists stay", [&] {
         return DLL_FUNC_16(adapter, A, 0, 0, 0) && Traffic("192.168.0.10", 1, 1) && DLL_FUNC_20(adapter); },
       {f, p}},
      {__LINE__, "stopped: nothing counts", [&] { return DLL_FUNC_14(adapter, 0, 0) && DLL_FUNC_15(adapter) == 0 &&
                                                        !Traffic("192.168.0.20", 1, 1); }, {f, p}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    SCOPED_TRACE(s.step);
    EXPECT_TRUE(s.act());
    EXPECT_EQ(Hosts(), s.hosts);
  }
  EXPECT_EQ(sim.Dump().value("blocked").toObject().value("count").toInt(), 3);
}

TEST_F(DriverScenario, StoredSettingsRoundTrip) {
  // A DNS-only record updates the DNS server of the stored configuration and nothing else.
  DriverConfigRecord config{};
  config.lanAddress = A;
  config.webLogin = 1;
  config.dnsServer = Ip("8.8.8.8");
  config.wanSegmentMaxRate = 12345;
  ASSERT_NE(DLL_FUNC_21(adapter, &config), 0u);
  DriverConfigRecord dnsOnly{};
  dnsOnly.dnsServer = Ip("9.9.9.9");
  ASSERT_NE(DLL_FUNC_21(adapter, &dnsOnly), 0u);
  DriverConfigRecord back{};
  ASSERT_NE(DLL_FUNC_22(adapter, &back), 0u);
  config.dnsServer = dnsOnly.dnsServer;
  EXPECT_EQ(std::memcmp(&back, &config, sizeof config), 0);
  EXPECT_EQ(sim.Dump().value("config").toObject().value("dnsServer").toString(), "9.9.9.9");

  // Group 29: the WAN settings come back in argument order.
  const DriverWordPair gatewayMac{0x44332211, 0x6655};
  ASSERT_NE(DLL_FUNC_65(adapter, "\\DEVICE\\{WAN}", "\\DEVICE\\{LAN}", A, F, &gatewayMac), 0u);
  char wan[100], lan[100];
  std::uint32_t wanAddress = 0, gateway = 0;
  DriverWordPair macBack{};
  ASSERT_NE(DLL_FUNC_66(adapter, wan, lan, &wanAddress, &gateway, &macBack), 0u);
  EXPECT_STREQ(wan, "\\DEVICE\\{WAN}");
  EXPECT_STREQ(lan, "\\DEVICE\\{LAN}");
  EXPECT_EQ(wanAddress, A);
  EXPECT_EQ(gateway, F);
  EXPECT_EQ(macBack.word, 0x44332211u);
  EXPECT_EQ(macBack.half, 0x6655);
  EXPECT_EQ(sim.Dump().value("wan").toObject().value("gatewayMac").toString(), "11-22-33-44-55-66");

  // Group 34: a mapping found by its external port and protocol, then deleted.
  ASSERT_NE(DLL_FUNC_71(adapter, 8080, X, A, 80, 6), 0u);
  std::uint32_t remote = 0, client = 0;
  std::uint16_t port = 0;
  ASSERT_NE(DLL_FUNC_73(adapter, 8080, 6, &remote, &client, &port), 0u);
  EXPECT_EQ(remote, X);
  EXPECT_EQ(client, A);
  EXPECT_EQ(port, 80);
  EXPECT_EQ(DLL_FUNC_73(adapter, 8080, 17, &remote, &client, &port), 0u) << "another protocol is another mapping";
  ASSERT_NE(DLL_FUNC_72(adapter, 8080, 6), 0u);
  EXPECT_EQ(DLL_FUNC_73(adapter, 8080, 6, &remote, &client, &port), 0u);
  EXPECT_EQ(DLL_FUNC_72(adapter, 8080, 6), 0u);

  // Group 35: six columns, the fifth and sixth in their swapped places both ways.
  std::uint32_t in[6][50], out[6][50] = {};
  for (int c = 0; c < 6; ++c) {
    for (int i = 0; i < 50; ++i) in[c][i] = static_cast<std::uint32_t>(c * 1000 + i);
  }
  ASSERT_NE(DLL_FUNC_74(adapter, 3, in[0], in[1], in[2], in[3], in[4], in[5]), 0u);
  std::int32_t n = 0;
  ASSERT_NE(DLL_FUNC_75(adapter, &n, out[0], out[1], out[2], out[3], out[4], out[5]), 0u);
  ASSERT_EQ(n, 3);
  for (int c = 0; c < 6; ++c) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[c][i], in[c][i]) << "column " << c << " row " << i;
    EXPECT_EQ(out[c][3], 0u);
  }
}

TEST_F(DriverScenario, VisitsFeedSlotsAndDestinations) {
  ASSERT_NE(DLL_FUNC_16(adapter, F, 0, 0, 0), 0u);  // slot 0
  ASSERT_NE(DLL_FUNC_16(adapter, A, 0, 0, 0), 0u);  // slot 1
  const std::string full32(32, 'w');
  Ok(R"({"cmd":"visit","address":"192.168.0.10","destination":"9.9.9.9","protocol":6,"port":443,"name":"nine.example"})");
  Ok(R"({"cmd":"visit","address":"192.168.0.10","destination":"1.1.1.1","protocol":17,"port":53,"name":")" + full32 + R"("})");
  for (int i = 0; i < 3; ++i) Ok(R"({"cmd":"visit","address":"192.168.0.10","destination":"2.2.2.2","port":80})");
  // A session admitted without code 1 (a fixed-pass host) names its slot.
  Ok(R"({"cmd":"visit","slot":7,"destination":"3.3.3.3","port":8080})");

  auto slotTable = std::make_unique<DriverSlotTable>();
  ASSERT_NE(DLL_FUNC_38(slotTable.get(), adapter), 0u);
  EXPECT_EQ(slotTable->slotValue[1], A);
  // The four most recent, newest first; ports in network byte order.
  EXPECT_EQ(slotTable->destination[1][0], Ip("2.2.2.2"));
  EXPECT_EQ(slotTable->destination[1][2], Ip("2.2.2.2"));
  EXPECT_EQ(slotTable->destination[1][3], Ip("1.1.1.1"));
  EXPECT_EQ(slotTable->protocol[1][3], 17);
  EXPECT_EQ(slotTable->port[1][3], htons(53));
  EXPECT_EQ(slotTable->destination[0][0], 0u) << "F visited nothing";
  EXPECT_EQ(slotTable->destination[7][0], Ip("3.3.3.3"));
  EXPECT_EQ(slotTable->port[7][0], htons(8080));

  std::int32_t n = 0;
  std::vector<std::uint32_t> destinations(1024);
  std::vector<std::uint8_t> names(32 * 1024);
  ASSERT_NE(DLL_FUNC_60(adapter, A, &n, destinations.data(), names.data()), 0u);
  ASSERT_EQ(n, 3);
  // Ascending as the stored words compare, which the console's binary search relies on.
  EXPECT_EQ(destinations[0], Ip("1.1.1.1"));
  EXPECT_EQ(destinations[1], Ip("2.2.2.2"));
  EXPECT_EQ(destinations[2], Ip("9.9.9.9"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(names.data()), 32), full32) << "a name may fill its 32 bytes";
  EXPECT_EQ(names[32], 0) << "2.2.2.2 came without a name";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(names.data() + 64)), "nine.example");

  // Removing the client forgets its destinations and frees its slot.
  ASSERT_NE(DLL_FUNC_17(adapter, A), 0u);
  ASSERT_NE(DLL_FUNC_60(adapter, A, &n, destinations.data(), names.data()), 0u);
  EXPECT_EQ(n, 0);
  ASSERT_NE(DLL_FUNC_38(slotTable.get(), adapter), 0u);
  EXPECT_EQ(slotTable->slotValue[1], 0u);
  EXPECT_EQ(slotTable->destination[1][0], 0u);
}

}  // namespace
}  // namespace qor::test
