// Service start and stop through an injected runner, raw frames, the reset and packet-filter
// requests, and the adapter list.

#include <cstring>
#include <deque>

#include <QJsonArray>

#include "dll/service_control.h"
#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

// Plays systemctl: each run is recorded; is-active answers come from a script.
struct FakeSystemctl {
  int startExit = 0;
  int stopExit = 0;
  std::deque<std::string> states;  // answers of is-active; the last one repeats
  std::vector<std::vector<std::string>> runs;
  std::vector<int> sleeps;

  void Install() {
    dll::SetServiceControl(
        [this](const std::vector<std::string>& argv) {
          runs.push_back(argv);
          if (argv[1] == "start") return dll::ProgramResult{startExit, ""};
          if (argv[1] == "stop") return dll::ProgramResult{stopExit, ""};
          const std::string state = states.front();
          if (states.size() > 1) states.pop_front();
          return dll::ProgramResult{state == "active" ? 0 : 3, state + "\n"};
        },
        [this](int ms) { sleeps.push_back(ms); }, 2000);
  }
  ~FakeSystemctl() { dll::SetServiceControl(nullptr, nullptr, 0); }
};

TEST(ServiceControl, StartWaitsBoundedWhileActivating) {
  const struct {
    int line;
    int startExit;
    std::deque<std::string> states;
    std::uint32_t expected;
    std::size_t sleeps;
  } cases[] = {
      {__LINE__, 0, {"active"}, 1, 0},
      {__LINE__, 0, {"activating", "activating", "active"}, 1, 2},
      {__LINE__, 0, {"activating", "failed"}, 0, 1},
      {__LINE__, 0, {"inactive"}, 0, 0},
      {__LINE__, 0, {"activating"}, 0, 30},  // for ever: given up after 60 s of waiting
      {__LINE__, 5, {"active"}, 0, 0},       // the start request itself failed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeSystemctl fake;
    fake.startExit = c.startExit;
    fake.states = c.states;
    fake.Install();
    EXPECT_EQ(DLL_FUNC_01(u"qorfilter.service"), c.expected);
    EXPECT_EQ(fake.sleeps.size(), c.sleeps);
    for (const int ms : fake.sleeps) EXPECT_EQ(ms, 2000);
    ASSERT_FALSE(fake.runs.empty());
    EXPECT_EQ(fake.runs[0], (std::vector<std::string>{"systemctl", "start", "--", "qorfilter.service"}));
    if (fake.runs.size() > 1) {
      EXPECT_EQ(fake.runs[1], (std::vector<std::string>{"systemctl", "is-active", "--", "qorfilter.service"}));
    }
  }
}

TEST(ServiceControl, StopAndRefusedNames) {
  FakeSystemctl fake;
  fake.Install();
  EXPECT_EQ(DLL_FUNC_02(u"qorfilter"), 1u);
  EXPECT_EQ(fake.runs.back(), (std::vector<std::string>{"systemctl", "stop", "--no-block", "--", "qorfilter"}));
  fake.stopExit = 5;
  EXPECT_EQ(DLL_FUNC_02(u"qorfilter"), 0u);
  const std::size_t runs = fake.runs.size();
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"", u"-x", u"--now", u"a b", u"a/b", u"a;reboot",
                               u"\xD800", u"名字"}) {
    EXPECT_EQ(DLL_FUNC_01(name), 0u);
    EXPECT_EQ(DLL_FUNC_02(name), 0u);
  }
  const std::u16string tooLong(256, u'a');
  EXPECT_EQ(DLL_FUNC_01(tooLong.c_str()), 0u);
  EXPECT_EQ(fake.runs.size(), runs) << "systemctl never sees a refused name";
  EXPECT_TRUE(dll::IsValidUnitName("qor-filter@eth0.service"));
}

TEST_F(DriverTest, FramesResetAndPacketFilter) {
  DriverPacket* packet = DLL_FUNC_05(0);
  ASSERT_NE(packet, nullptr);
  std::uint8_t out[60];
  for (int i = 0; i < 60; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
  DLL_FUNC_06(packet, out, sizeof out);
  for (const std::uint8_t wait : {0, 1}) EXPECT_EQ(DLL_FUNC_04(adapter, packet, wait), 1u);
  std::uint32_t count = 0;
  EXPECT_EQ(DLL_FUNC_09(adapter, packet, &count), 1u);
  EXPECT_EQ(count, 60u);
  QJsonObject frames = sim.Dump().value("frames").toObject();
  EXPECT_EQ(frames.value("written").toInt(), 2);
  EXPECT_EQ(FromHex(frames.value("last").toArray().last().toString().toStdString()), Raw(out, sizeof out));

  // Reading: nothing queued gives 0 bytes; a queued frame comes back with its length.
  std::uint8_t in[100] = {};
  DLL_FUNC_06(packet, in, sizeof in);
  count = 99;
  EXPECT_EQ(DLL_FUNC_10(adapter, packet, 0, &count), 1u);
  EXPECT_EQ(count, 0u);
  Ok(R"({"cmd":"frame","hex":"0a0b0c0d"})");
  EXPECT_EQ(DLL_FUNC_10(adapter, packet, 1, &count), 1u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Raw(in, 5), Bytes({0x0a, 0x0b, 0x0c, 0x0d, 0}));
  EXPECT_EQ(DLL_FUNC_09(adapter, packet, &count), 1u);
  EXPECT_EQ(count, 4u);
  // A frame larger than the buffer is refused and stays queued.
  Ok(R"({"cmd":"frame","hex":"010203040506"})");
  DLL_FUNC_06(packet, in, 5);
  EXPECT_EQ(DLL_FUNC_10(adapter, packet, 1, &count), 0u);
  EXPECT_EQ(sim.Dump().value("frames").toObject().value("queued").toInt(), 1);
  DLL_FUNC_07(packet);

  EXPECT_EQ(DLL_FUNC_12(adapter, 0x2B), 1u);
  EXPECT_EQ(sim.Dump().value("packetFilter").toInt(), 0x2B);
  EXPECT_EQ(FromHex(sim.Control(QJsonObject{{"cmd", "last"}, {"code", "set-oid"}}).value("hex").toString().toStdString()),
            (Bytes{0x0E, 0x01, 0x01, 0x00, 4, 0, 0, 0, 0x2B, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DLL_FUNC_08(adapter), 1u);
  EXPECT_EQ(DLL_FUNC_08(adapter), 1u);
  EXPECT_EQ(sim.Dump().value("resets").toInt(), 2);
  Ok(R"({"cmd":"fail","code":"reset","mode":"error","count":1})");
  EXPECT_EQ(DLL_FUNC_08(adapter), 0u);
  EXPECT_EQ(sim.Dump().value("resets").toInt(), 2);
}

// The answer of the adapter list as UTF-16 units: the first word, then name, 0, description, 0, ...
std::string AdapterHex(std::uint32_t first, const std::vector<std::u16string>& texts, std::size_t padTo = 0) {
  Bytes b = U32(first);
  for (const auto& t : texts) {
    for (const char16_t u : t) {
      b.push_back(static_cast<std::uint8_t>(u));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    b.insert(b.end(), {0, 0});
  }
  if (b.size() < padTo) b.resize(padTo);
  std::string hex;
  char two[3];
  for (const auto x : b) {
    std::snprintf(two, sizeof two, "%02x", x);
    hex += two;
  }
  return hex;
}

TEST_F(DriverTest, AdapterList) {
  std::vector<std::u16string> twelve;
  for (int i = 0; i < 12; ++i) {
    twelve.push_back(u"\\DEVICE\\{" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"}");
    twelve.push_back(u"NIC " + std::u16string(1, static_cast<char16_t>(u'A' + i)));
  }
  const std::u16string longName(200, u'n');
  // A name running to the end of the answer without a terminator.
  std::string unterminated = AdapterHex(7, {u"eth0", u"first"});
  while (unterminated.size() < 2 * DRIVER_ADAPTER_ANSWER_SIZE) unterminated += "4100";
  const struct {
    int line;
    std::string hex;
    std::uint32_t count;
    std::vector<std::u16string> listed;  // names and descriptions of the pairs listed
  } cases[] = {
      {__LINE__, AdapterHex(7, {}), 0, {}},
      {__LINE__, AdapterHex(7, {u"eth0", u"Intel PRO/1000"}), 1, {u"eth0", u"Intel PRO/1000"}},
      {__LINE__, AdapterHex(7, twelve), 10, std::vector<std::u16string>(twelve.begin(), twelve.begin() + 20)},
      {__LINE__, AdapterHex(7, {u"\u4E00\u4E8C", u"\u7F51\u5361 \u4E00"}), 1, {u"\u4E00\u4E8C", u"\u7F51\u5361 \u4E00"}},
      {__LINE__, AdapterHex(7, {longName, u"d"}), 1, {std::u16string(127, u'n'), u"d"}},
      {__LINE__, unterminated, 1, {u"eth0", u"first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Ok(R"({"cmd":"adapters","hex":")" + c.hex + R"("})");
    auto table = std::make_unique<DriverAdapterList>();
    std::memset(table.get(), 0xEE, sizeof *table);
    ASSERT_EQ(DLL_FUNC_13(table.get(), DRIVER_DEVICE_NAME), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(table->first, 7u);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(std::u16string(table->name[i]), c.listed[2 * i]);
      EXPECT_EQ(std::u16string(table->description[i]), c.listed[2 * i + 1]);
    }
    if (c.count < DRIVER_ADAPTER_LIST_MAX) {
      EXPECT_EQ(table->name[c.count][0], 0) << "the rest of the table is cleared";
    }
  }
  // The structured form of the command builds the same answer.
  Ok(R"({"cmd":"adapters","first":3,"adapters":[{"name":"eth1","description":"\u4e00"}]})");
  auto table = std::make_unique<DriverAdapterList>();
  ASSERT_EQ(DLL_FUNC_13(table.get(), DRIVER_DEVICE_NAME), 1u);
  EXPECT_EQ(std::u16string(table->description[0]), u"\u4E00");
  // Its own connection: the view's adapter is not needed, and an unknown device lists nothing.
  EXPECT_EQ(DLL_FUNC_13(table.get(), u"NoSuchDevice"), 0u);
  EXPECT_EQ(DLL_FUNC_13(table.get(), u"../QorMonitor"), 0u);
}

}  // namespace
}  // namespace qor::test
