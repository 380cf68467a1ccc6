// The result rule: a device result of 0, a status of 0 or a patched status word gives 0 with the
// caller's out-values untouched; success writes them. Null adapters and null arrays give 0.

#include <cstring>
#include <functional>

#include <QJsonArray>

#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

const std::uint32_t A = Ip("192.168.0.10");
constexpr std::uint32_t SENT = 0xDEADBEEF;

struct RuleRow {
  int line;
  const char* name;
  std::string key;  // the fault's request key: "\"group\":g,\"direction\":d" or "\"control\":c"
  std::uint32_t statusAt;
  std::function<void()> prepare;     // sets the sentinels (and any state the call consumes)
  std::function<std::uint32_t()> call;
  std::function<bool()> untouched;   // the sentinels are still there
  std::function<bool()> written;     // the answer reached the caller
  bool set = false;                  // a patched status hides a set the driver did carry out
};

class ResultRule : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_NE(DLL_FUNC_14(adapter, 1, 0), 0u);
    ASSERT_NE(DLL_FUNC_16(adapter, A, 0, 0, 0), 0u);
    Ok(R"({"cmd":"traffic","address":"192.168.0.10","down":123,"up":77})");
    config.lanAddress = A;
    config.dnsServer = Ip("8.8.8.8");
    ASSERT_NE(DLL_FUNC_21(adapter, &config), 0u);
    const std::uint32_t sites[] = {Ip("1.1.1.1"), Ip("2.2.2.2")};
    ASSERT_NE(DLL_FUNC_47(adapter, sites, 2), 0u);
    ASSERT_NE(DLL_FUNC_54(adapter, A, 100, 200, 30), 0u);
    const DriverWordPair mac{1, 2};
    ASSERT_NE(DLL_FUNC_65(adapter, "wan", "lan", A, A, &mac), 0u);
    ASSERT_NE(DLL_FUNC_71(adapter, 8080, 0, A, 80, 6), 0u);
    ASSERT_NE(DLL_FUNC_51(adapter, Ip("192.168.0.1")), 0u);
    Ok(R"({"cmd":"visit","address":"192.168.0.10","destination":"8.8.4.4","name":"dns.example"})");
  }
  DriverConfigRecord config{};
};

TEST_F(ResultRule, FailuresLeaveOutValuesAndSuccessWritesThem) {
  std::uint32_t u = 0, v = 0, w = 0;
  std::uint16_t h = 0;
  std::int32_t n = 0;
  DriverConfigRecord record{};
  auto hosts = std::make_unique<DriverHostTable>();
  std::uint32_t list[20];
  std::uint8_t events[1024];
  char textA[100], textB[100];
  DriverWordPair pair{};
  std::vector<std::uint32_t> destinations(1024);
  std::vector<std::uint8_t> names(32 * 1024);
  std::uint8_t gateways[40];
  auto sentinel3 = [&] { u = v = w = SENT; h = 0xBEEF; n = -9; };
  auto still3 = [&] { return u == SENT && v == SENT && w == SENT && h == 0xBEEF && n == -9; };

  const RuleRow rows[] = {
      {__LINE__, "18 counter", R"("control":3)", 28, sentinel3, [&] { return DLL_FUNC_18(adapter, A, &u); }, still3,
       [&] { return u == 200; }},
      {__LINE__, "33 total", R"("control":9)", 28, sentinel3, [&] { return DLL_FUNC_33(adapter, &u); }, still3,
       [&] { return u == 200; }},
      {__LINE__, "15 running", R"("control":8)", 28, sentinel3, [&] { return DLL_FUNC_15(adapter); }, still3,
       [&] { return true; }},
      {__LINE__, "22 config", R"("group":1,"direction":0)", 168, [&] { std::memset(&record, 0xAB, sizeof record); },
       [&] { return DLL_FUNC_22(adapter, &record); },
       [&] { return record.lanAddress == 0xABABABAB && record.wanSegmentMaxRate == 0xABABABAB; },
       [&] { return std::memcmp(&record, &config, sizeof config) == 0; }},
      {__LINE__, "23 host table", R"("group":2,"direction":0)", 47112,
       [&] { std::memset(hosts.get(), 0, sizeof *hosts); hosts->count = 0x5A5A5A5A; hosts->address[0] = 0x5A; },
       [&] { return DLL_FUNC_23(hosts.get(), adapter); },
       [&] { return hosts->count == 0x5A5A5A5A && hosts->address[0] == 0x5A && hosts->status == 0; },
       [&] { return hosts->count == 1 && hosts->address[0] == A && hosts->bytesDown[0] == 123 && hosts->bytesUp[0] == 77; }},
      {__LINE__, "48 list", R"("group":18,"direction":0)", 88, [&] { std::fill(std::begin(list), std::end(list), SENT); n = -9; },
       [&] { return DLL_FUNC_48(adapter, list, &n); }, [&] { return n == -9 && list[0] == SENT && list[19] == SENT; },
       [&] { return n == 2 && list[0] == Ip("1.1.1.1") && list[1] == Ip("2.2.2.2") && list[2] == SENT; }},
      {__LINE__, "55 limits", R"("group":21,"direction":0)", 20, sentinel3, [&] { return DLL_FUNC_55(adapter, A, &u, &v, &w); },
       still3, [&] { return u == 100 && v == 200 && w == 30; }},
      {__LINE__, "42 events", R"("group":15,"direction":0)", 1032,
       [&] { std::memset(events, 0xCC, sizeof events); n = -9; Ok(R"({"cmd":"event","type":5,"address":"192.168.0.10"})"); },
       [&] { return DLL_FUNC_42(adapter, events, &n); }, [&] { return n == -9 && events[0] == 0xCC; },
       [&] { return n == 5 && events[0] == DRIVER_EVENT_URL_LOG && std::memcmp(events + 1, &A, 4) == 0; }},
      {__LINE__, "66 WAN", R"("group":29,"direction":0)", 220,
       [&] { std::memset(textA, 'Z', 100); std::memset(textB, 'Z', 100); u = v = SENT; pair = {SENT, 0xBEEF}; },
       [&] { return DLL_FUNC_66(adapter, textA, textB, &u, &v, &pair); },
       [&] { return textA[0] == 'Z' && textB[99] == 'Z' && u == SENT && v == SENT && pair.word == SENT; },
       [&] { return std::string(textA) == "wan" && std::string(textB) == "lan" && u == A && pair.word == 1 && pair.half == 2; }},
      {__LINE__, "60 destinations", R"("group":24,"direction":0)", 36876,
       [&] { n = -9; destinations[0] = SENT; names[0] = 0xCC; },
       [&] { return DLL_FUNC_60(adapter, A, &n, destinations.data(), names.data()); },
       [&] { return n == -9 && destinations[0] == SENT && names[0] == 0xCC; },
       [&] { return n == 1 && destinations[0] == Ip("8.8.4.4") && std::string(reinterpret_cast<char*>(names.data())) == "dns.example"; }},
      {__LINE__, "73 UPnP", R"("group":34,"direction":0)", 24, sentinel3,
       [&] { return DLL_FUNC_73(adapter, 8080, 6, &u, &v, &h); }, still3, [&] { return u == 0 && v == A && h == 80; }},
      {__LINE__, "53 gateway entries", R"("group":20,"direction":0)", 56,
       [&] { std::memset(gateways, 0xCC, sizeof gateways); sentinel3(); },
       [&] { return DLL_FUNC_53(adapter, gateways, &u, &v, &w); }, [&] { return still3() && gateways[0] == 0xCC; },
       [&] { std::uint32_t g; std::memcpy(&g, gateways, 4); return g == Ip("192.168.0.1") && u == 0; }},
      {__LINE__, "44 translation", R"("group":16,"direction":1)", 24, sentinel3,
       [&] { const std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6}; return DLL_FUNC_44(adapter, A, Ip("192.168.0.1"), &u, mac); },
       still3, [&] { return u == Ip("192.168.254.1"); }},
      // a set has no out-value: a refused one changes nothing in the driver
      {__LINE__, "57 fixed hosts", R"("group":23,"direction":1)", 16392, [] {},
       [&] { const std::uint32_t a[] = {Ip("10.9.9.9")}; return DLL_FUNC_57(adapter, a, 1); },
       [&] { return sim.Dump().value("lists").toObject().value("fixedHosts").toArray().isEmpty(); },
       [&] { return sim.Dump().value("lists").toObject().value("fixedHosts").toArray().size() == 1; }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    SCOPED_TRACE(row.name);
    const std::string fail = R"({"cmd":"fail","count":1,)" + row.key;
    const std::string modes[] = {R"("mode":"status0"})", R"("mode":"error"})",
                                 R"("mode":"patch","offset":)" + std::to_string(row.statusAt) + R"(,"value":0})"};
    for (const std::string& mode : modes) {
      SCOPED_TRACE(mode);
      Ok(fail + "," + mode);
      row.prepare();
      EXPECT_EQ(row.call(), 0u);
      if (!row.set || mode != modes[2]) {
        EXPECT_TRUE(row.untouched());
      }
      EXPECT_TRUE(sim.Dump().value("faults").toArray().isEmpty()) << "the fault matched this request";
    }
    row.prepare();
    EXPECT_NE(row.call(), 0u);
    EXPECT_TRUE(row.written());
  }
}

TEST_F(ResultRule, RunningOnlyForAnAnswerOfOne) {
  const struct {
    int line;
    std::uint32_t answer;
    std::uint32_t expected;
  } cases[] = {{__LINE__, 0, 0}, {__LINE__, 1, 1}, {__LINE__, 2, 0}, {__LINE__, 0x100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Ok(R"({"cmd":"fail","control":8,"mode":"patch","offset":8,"count":1,"value":)" + std::to_string(c.answer) + "}");
    EXPECT_EQ(DLL_FUNC_15(adapter), c.expected);
  }
}

TEST_F(ResultRule, NullAdapterAndNullArrays) {
  std::uint32_t u = SENT;
  std::int32_t n = 0;
  std::uint8_t buffer[1024];
  const std::uint32_t list[] = {1};
  // A null adapter gives 0 at once.
  EXPECT_EQ(DLL_FUNC_14(nullptr, 1, 0), 0u);
  EXPECT_EQ(DLL_FUNC_18(nullptr, A, &u), 0u);
  EXPECT_EQ(DLL_FUNC_23(nullptr, nullptr), 0u);
  EXPECT_EQ(DLL_FUNC_42(nullptr, buffer, &n), 0u);
  EXPECT_EQ(DLL_FUNC_57(nullptr, list, 1), 0u);
  EXPECT_EQ(DLL_FUNC_69(nullptr, "jpg|"), 0u);
  EXPECT_EQ(DLL_FUNC_08(nullptr), 0u);
  EXPECT_EQ(DLL_FUNC_13(nullptr, DRIVER_DEVICE_NAME), 0u);
  DLL_FUNC_11(nullptr);
  DLL_FUNC_07(nullptr);
  EXPECT_EQ(u, SENT);
  // A null out-value or a null array with a count sends nothing.
  const int before = Calls(23, 1);
  EXPECT_EQ(DLL_FUNC_18(adapter, A, nullptr), 0u);
  EXPECT_EQ(DLL_FUNC_57(adapter, nullptr, 1), 0u);
  EXPECT_EQ(DLL_FUNC_68(adapter, 1, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(DLL_FUNC_41(adapter, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr, 2, list, nullptr), 0u);
  EXPECT_EQ(Calls(23, 1), before);
  EXPECT_EQ(Calls(31, 1), 0);
  EXPECT_EQ(Calls(14, 0), 0);
  // A null array with no entries is an empty list: it is sent and empties the driver's list.
  EXPECT_NE(DLL_FUNC_57(adapter, list, 1), 0u);
  EXPECT_NE(DLL_FUNC_57(adapter, nullptr, 0), 0u);
  EXPECT_EQ(Calls(23, 1), before + 2);
  EXPECT_TRUE(sim.Dump().value("lists").toObject().value("fixedHosts").toArray().isEmpty());
  EXPECT_NE(DLL_FUNC_68(adapter, 0, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_NE(DLL_FUNC_69(adapter, nullptr), 0u);
}

}  // namespace
}  // namespace qor::test
