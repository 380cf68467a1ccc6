#include "tests/engine/refresh_fixture.h"

#include <QJsonObject>

#include <cstdio>

#include "console/engine/driver_api.h"

namespace qor::test {

void RefreshTest::SetUp() {
  view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
  view_->OnInitialUpdate();
  ASSERT_TRUE(view_->DriverOpen()) << "the simulator does not answer";
  view_->Basic().lanAddress = "127.0.0.1";
  view_->ResetSessionTable();
  ASSERT_NE(Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0), 0u);
  view_->SetBillingRunningForTesting(true);
}

void RefreshTest::TearDown() {
  // The refresh never asks the operator anything.
  EXPECT_TRUE(notifier_.questions.empty());
  view_.reset();
}

CSessionRecord* RefreshTest::Admit(Kind kind, const std::string& address, const std::string& userId,
                                   std::uint32_t seconds, std::uint32_t kilobytes, const std::string& boundMac) {
  switch (kind) {
    case CLIENT_LOGIN:
      view_->AdmitSessionFromClientLogin(Ip(address), "name-" + userId, userId, "计时", seconds, kilobytes, boundMac);
      break;
    case WEB_PORTAL:
    case PPPOE:
      view_->AdmitSessionFromManageClient(address, "name-" + userId, userId, "计时", seconds, kilobytes, boundMac);
      if (kind == PPPOE && Record(address) != nullptr) Record(address)->pppoe = 1;
      break;
    case FIXED_HOST: {
      // The driver lists a fixed-pass host once it has seen it.
      const std::uint32_t host = NetToHost32(Ip(address));
      char mac[18];
      std::snprintf(mac, sizeof mac, "02-00-%02x-%02x-%02x-%02x", host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF,
                    host & 0xFF);
      Host(address, mac);
      fixedHosts_.push_back(Ip(address));
      EXPECT_NE(Dll().DLL_FUNC_57(view_->DriverHandle(), fixedHosts_.data(),
                                  static_cast<std::int32_t>(fixedHosts_.size())), 0u);
      Tick(0);
      break;
    }
  }
  return Record(address);
}

void RefreshTest::Traffic(const std::string& address, std::uint32_t down, std::uint32_t up) {
  const QJsonObject a = sim_.Control(QJsonObject{{"cmd", "traffic"}, {"address", QString::fromStdString(address)},
                                                 {"down", static_cast<double>(down)}, {"up", static_cast<double>(up)}});
  ASSERT_TRUE(a.value("ok").toBool()) << address;
  ASSERT_TRUE(a.value("counted").toBool()) << address << " does not pass the driver";
}

void RefreshTest::Host(const std::string& address, const std::string& mac) {
  const QJsonObject a = sim_.Control(
      QJsonObject{{"cmd", "host"}, {"address", QString::fromStdString(address)}, {"mac", QString::fromStdString(mac)}});
  ASSERT_TRUE(a.value("ok").toBool()) << address;
}

void RefreshTest::Tick(int seconds) {
  clock_.Advance(seconds);
  view_->RefreshSessions();
}

CSessionRecord* RefreshTest::Record(const std::string& address) const { return view_->Table().RecordOf(Ip(address)); }

std::string RefreshTest::Text(const std::string& address, int column) const {
  const CSessionRecord* r = Record(address);
  if (r == nullptr) return "(offline)";
  return view_->OnlineList().Text(view_->OnlineList().RowOf(r), column);
}

void RefreshTest::Sim(const std::string& json) {
  const QJsonObject a = sim_.Control(json);
  ASSERT_TRUE(a.value("ok").toBool()) << json;
}

int RefreshTest::SimCalls(const std::string& key) {
  return sim_.Dump().value("calls").toObject().value(QString::fromStdString(key)).toInt();
}

}  // namespace qor::test
