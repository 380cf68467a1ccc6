// Plug-and-play hosts against qorfiltersim: notices fill the pending table, timer 4 settles it into
// translations or drops hosts whose gateway answers, timer 3 sweeps idle hosts, and driver failures
// are told once per streak, never asked.
#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "console/engine/driver_api.h"
#include "tests/engine/refresh_fixture.h"

namespace qor::test {
namespace {

constexpr MacAddress MAC = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};

class PlugPlayTimersTest : public RefreshTest {
 protected:
  void SetUp() override {
    RefreshTest::SetUp();
    view_->Basic().plugPlay = 1;
    start_ = clock_.monotonicMs;
  }
  void Notice(const std::string& host, const std::string& gateway) {
    view_->HandlePlugPlayNotice(Ip(host), Ip(gateway), MAC);
  }
  // Timer 4 at ms after the test's start.
  void Timer4At(std::uint64_t ms) {
    clock_.monotonicMs = start_ + ms;
    view_->OnTimer(TIMER_PLUGPLAY_SETTLE);
  }
  std::set<std::string> Gateways() {
    std::set<std::string> out;
    for (const auto g : sim_.Dump().value("gateways").toArray()) {
      out.insert(g.toObject().value("address").toString().toStdString());
    }
    return out;
  }
  // The driver's translations: host -> translated address.
  std::map<std::string, std::string> Translations() {
    std::map<std::string, std::string> out;
    for (const auto t : sim_.Dump().value("translations").toArray()) {
      out[t.toObject().value("address").toString().toStdString()] =
          t.toObject().value("translated").toString().toStdString();
    }
    return out;
  }
  std::string HostOf(const std::string& translated) {
    const PlugPlayHost* row = view_->FindPlugPlayHostByTranslated(Ip(translated));
    return row != nullptr ? AddressText(row->host) : "";
  }
  // A host with its translation, settled by timer 4.
  void Translated(const std::string& host, const std::string& gateway) {
    Notice(host, gateway);
    Timer4At(clock_.monotonicMs - start_ + PLUGPLAY_SETTLE_WAIT);
    ASSERT_EQ(Translations().count(host), 1u) << host;
  }
  static constexpr std::uint64_t PLUGPLAY_SETTLE_WAIT = 2000;
  std::uint64_t start_ = 0;
};

TEST_F(PlugPlayTimersTest, PendingHostsSettleIntoTranslationsUnlessTheirGatewayAnswers) {
  Notice("10.1.2.3", "10.1.0.1");
  EXPECT_EQ(Gateways(), (std::set<std::string>{"10.1.0.1"}));
  EXPECT_EQ(view_->TimerInterval(TIMER_PLUGPLAY_SETTLE), 1000);
  Notice("10.1.2.3", "10.1.0.1");
  EXPECT_EQ(SimCalls("g20/d1"), 1) << "a second identical notice adds nothing";
  for (int k = 2; k <= 11; ++k) {
    Notice("10." + std::to_string(k) + ".2.3", "10." + std::to_string(k) + ".0.1");
  }
  EXPECT_EQ(SimCalls("g20/d1"), 10) << "ten hosts pending: the eleventh is ignored";
  EXPECT_EQ(Gateways().count("10.11.0.1"), 0u);

  // A device answers at one gateway: the driver flags exactly that entry.
  Sim(R"({"cmd":"pnp-gateway","gateway":"10.3.0.1","answers":true})");
  std::array<std::uint8_t, 40> entries{};
  std::array<std::uint32_t, 3> words{};
  ASSERT_NE(Dll().DLL_FUNC_53(view_->DriverHandle(), entries.data(), &words[0], &words[1], &words[2]), 0u);
  const auto decoded = DecodeGatewayEntries(entries, words);
  for (const auto& e : decoded) {
    EXPECT_EQ(e.answered, e.gateway == Ip("10.3.0.1")) << AddressText(e.gateway);
  }

  struct Step {
    int line;
    std::uint64_t ms;
    std::size_t gateways;      // entries left in the driver
    std::size_t translations;  // translations made so far
    bool timer4;
  };
  const Step steps[] = {
      {__LINE__, 500, 9, 0, true},     // the answered gateway goes at once, without a translation
      {__LINE__, 1999, 9, 0, true},    // nothing yet
      {__LINE__, 2000, 0, 9, false},   // the others are translated; nothing pending stops timer 4
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    Timer4At(s.ms);
    EXPECT_EQ(Gateways().size(), s.gateways);
    EXPECT_EQ(Translations().size(), s.translations);
    EXPECT_EQ(view_->TimerActive(TIMER_PLUGPLAY_SETTLE), s.timer4);
  }
  EXPECT_EQ(Translations().count("10.3.2.3"), 0u);
  EXPECT_EQ(view_->PlugPlayLists().FindHost(Ip("10.3.2.3")), nullptr);
  const auto translations = Translations();
  EXPECT_EQ(translations.at("10.1.2.3"), "10.1.254.1");
  EXPECT_EQ(HostOf("10.1.254.1"), "10.1.2.3");
  EXPECT_EQ(view_->PlugPlayLists().HostCount(), 9u);
  EXPECT_EQ(SimCalls("g20/d2"), 10);
  EXPECT_TRUE(notifier_.messages.empty());

  // A known host: its notice is echoed, nothing goes to the driver; with another gateway, ignored.
  const int requests = SimCalls("g20/d1") + SimCalls("g16/d1");
  Notice("10.1.2.3", "10.1.0.1");
  Notice("10.1.2.3", "10.1.0.9");
  EXPECT_EQ(SimCalls("g20/d1") + SimCalls("g16/d1"), requests);
  EXPECT_FALSE(view_->TimerActive(TIMER_PLUGPLAY_SETTLE));
}

TEST_F(PlugPlayTimersTest, RefusedTranslationsAreToldOncePerStreak) {
  Sim(R"({"cmd":"fail","group":16,"direction":1,"mode":"status0","count":3})");
  for (const char* host : {"10.1.2.3", "10.1.2.4", "10.1.2.5"}) Notice(host, "10.1.0.1");
  Timer4At(2000);
  EXPECT_TRUE(Translations().empty());
  EXPECT_EQ(view_->PlugPlayLists().HostCount(), 0u);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{PLUGPLAY_DRIVER_FAILURE_TEXT});
  EXPECT_FALSE(view_->TimerActive(TIMER_PLUGPLAY_SETTLE)) << "failed entries are cleared too";

  // A success ends the streak; the next failure is told again.
  Notice("10.1.2.6", "10.1.0.1");
  Timer4At(4000);
  EXPECT_EQ(HostOf("10.1.254.1"), "10.1.2.6");
  Sim(R"({"cmd":"fail","group":16,"direction":1,"mode":"status0","count":1})");
  Notice("10.1.2.7", "10.1.0.1");
  Timer4At(6000);
  EXPECT_EQ(notifier_.messages.size(), 2u);

  // A refused gateway read settles nothing and keeps timer 4 running.
  Sim(R"({"cmd":"fail","group":20,"direction":0,"mode":"status0","count":1})");
  Notice("10.1.2.8", "10.1.0.1");
  Timer4At(9000);
  EXPECT_TRUE(view_->TimerActive(TIMER_PLUGPLAY_SETTLE));
  EXPECT_EQ(Translations().count("10.1.2.8"), 0u);
  Timer4At(9001);
  EXPECT_EQ(Translations().count("10.1.2.8"), 1u);
  EXPECT_EQ(notifier_.messages.size(), 2u);
}

TEST_F(PlugPlayTimersTest, IdleHostsLoseTheirTranslationAfterElevenMinutes) {
  Translated("10.1.2.3", "10.1.0.1");
  ASSERT_EQ(Translations().at("10.1.2.3"), "10.1.254.1");
  struct Case {
    int line;
    const char* what;
    std::function<void()> activity;  // once, after ten idle minutes
    bool keepsAfterEleven;           // still there eleven idle-looking minutes later
  };
  const Case cases[] = {
      {__LINE__, "nothing", [] {}, false},
      {__LINE__, "traffic of the host", [this] { Sim(R"({"cmd":"traffic","address":"10.1.2.3","down":10})"); }, false},
      {__LINE__, "traffic at the translated address",
       [this] { Sim(R"({"cmd":"traffic","address":"10.1.254.1","down":10})"); }, false},
      {__LINE__, "a session at the translated address", [this] { ASSERT_NE(Admit(WEB_PORTAL, "10.1.254.1"), nullptr); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (Translations().count("10.1.2.3") == 0) Translated("10.1.2.3", "10.1.0.1");
    view_->OnTimer(TIMER_PLUGPLAY);  // first sighting
    for (int minute = 1; minute <= 10; ++minute) view_->OnTimer(TIMER_PLUGPLAY);
    ASSERT_EQ(Translations().count("10.1.2.3"), 1u) << "ten idle minutes";
    c.activity();
    if (std::string(c.what) == "nothing") {
      view_->OnTimer(TIMER_PLUGPLAY);
      EXPECT_EQ(Translations().count("10.1.2.3"), 0u) << "the eleventh idle minute";
      EXPECT_EQ(HostOf("10.1.254.1"), "");
      EXPECT_EQ(view_->PlugPlayLists().Idle().count(Ip("10.1.2.3")), 0u);
      continue;
    }
    view_->OnTimer(TIMER_PLUGPLAY);  // the activity resets the count
    for (int minute = 1; minute <= 10; ++minute) view_->OnTimer(TIMER_PLUGPLAY);
    EXPECT_EQ(Translations().count("10.1.2.3"), 1u) << "ten idle minutes after the activity";
    view_->OnTimer(TIMER_PLUGPLAY);
    EXPECT_EQ(Translations().count("10.1.2.3"), c.keepsAfterEleven ? 1u : 0u);
  }
  EXPECT_EQ(SimCalls("g16/d2"), 3);
  EXPECT_TRUE(notifier_.messages.empty());
}

TEST_F(PlugPlayTimersTest, RefusedListReadStopsTimer3WithOneNotice) {
  view_->SetViewTimer(TIMER_PLUGPLAY, 60000);
  Sim(R"({"cmd":"fail","group":17,"direction":0,"mode":"status0"})");
  view_->OnTimer(TIMER_PLUGPLAY);
  EXPECT_FALSE(view_->TimerActive(TIMER_PLUGPLAY));
  view_->OnTimer(TIMER_PLUGPLAY);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{PLUGPLAY_DRIVER_FAILURE_TEXT});
}

TEST_F(PlugPlayTimersTest, FloodsCostBoundedDriverWork) {
  Translated("10.1.2.3", "10.1.0.1");
  const QJsonObject before = sim_.Dump().value("calls").toObject();
  for (int i = 0; i < 10000; ++i) Notice("10.1.2.3", "10.1.0.1");
  EXPECT_EQ(sim_.Dump().value("calls").toObject(), before) << "a known host costs no driver request";
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const std::string host = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
    Notice(host, "10.2.0.1");
  }
  EXPECT_EQ(SimCalls("g20/d1"), 1 + 10);
}

TEST_F(PlugPlayTimersTest, UnwritablePlugplayTxtIsToldAndKeptForTheRun) {
  std::filesystem::create_directory(home_.File("plugplay.txt"));
  view_->PlugPlayConfig() = PlugPlaySettings{0, "8.8.8.8"};
  EXPECT_FALSE(view_->SavePlugPlayConfig());
  ASSERT_EQ(notifier_.messages.size(), 1u);
  EXPECT_NE(notifier_.messages[0].find("plugplay.txt"), std::string::npos);
  EXPECT_EQ(view_->PlugPlayConfig().dnsServer, "8.8.8.8");
}

}  // namespace
}  // namespace qor::test
