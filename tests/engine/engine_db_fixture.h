#pragma once
// A view over a fresh qordb: the store connected as billing connects it, sessions admitted the way the
// login paths admit them, and the mariadb client reading the rows back as the web portal does.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "console/engine/qor_monitor_view.h"
#include "tests/database/store_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"

namespace qor::test {

class EngineDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local times in rows are read in a fixed zone without daylight saving.
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    LoadEditionScript(*db_);
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    view_->ResetSessionTable();
    view_->Basic().visitLogPath = home_.File("iplog.xls");
  }
  void TearDown() override {
    view_.reset();
    if (!extraUser_.empty()) db_->Exec("DROP USER IF EXISTS '" + extraUser_ + "'@'%'");
  }

  // Connects the view's store as the start of billing does and marks it connected.
  void ConnectView(std::uint32_t urlLogToDatabase, const std::string& user = "root",
                   const std::string& password = "") {
    view_->Store().SetConnection(db_->Env().host, std::to_string(db_->Env().port), user, password, db_->Name(), 0,
                                 0, 0, urlLogToDatabase);
    ASSERT_EQ(view_->Store().Connect(), 1) << home_.Read("dberror.txt");
    view_->SetDatabaseConnected(true);
  }

  // An account that may do everything in the test database except insert into userlog.
  std::string UserWithoutUserLogInsert() {
    extraUser_ = "nolog_" + db_->Name();
    EXPECT_TRUE(db_->Exec("CREATE USER '" + extraUser_ + "'@'%' IDENTIFIED BY 'pw'")) << db_->Error();
    std::string tables;
    RunClient(db_->Env(), db_->Name(), "show tables", &tables);
    std::size_t at = 0;
    while (at < tables.size()) {
      const std::size_t nl = tables.find('\n', at);
      const std::string t = tables.substr(at, nl - at);
      at = nl == std::string::npos ? tables.size() : nl + 1;
      if (t.empty()) continue;
      const std::string privileges = t == "userlog" ? "SELECT, UPDATE, DELETE" : "ALL";
      EXPECT_TRUE(db_->Exec("GRANT " + privileges + " ON `" + db_->Name() + "`.`" + t + "` TO '" + extraUser_ +
                            "'@'%'"))
          << db_->Error();
    }
    return extraUser_;
  }

  // Admits a session as the login paths do: group step, slot, list row, login row.
  CSessionRecord* Admit(std::uint32_t hostOrder, const std::string& userId, std::int64_t loginTime,
                        std::uint32_t time = 0, std::uint32_t data = 0) {
    auto r = std::make_unique<CSessionRecord>();
    r->address = htonl(hostOrder);
    r->addressText = AddressText(r->address);
    r->userId = userId;
    r->loginName = userId;
    r->userType = "t";
    r->loginTime = loginTime;
    r->lastActivity = loginTime;
    // The same moment on the monotonic clock, which measures the bill and idleness.
    const auto ago = static_cast<std::uint64_t>(std::max<std::int64_t>(clock_.Now() - loginTime, 0)) * 1000u;
    r->billingStartMs = r->lastActivityMonotonicMs = clock_.MonotonicMs() - std::min(ago, clock_.MonotonicMs());
    r->timeAtLogin = time;
    r->dataAtLogin = data;
    view_->JoinSessionGroup(*r);
    CSessionRecord* raw = r.get();
    if (view_->AddSessionSlot(r) < 0) return nullptr;
    view_->OnlineList().AppendRow({raw->addressText, raw->loginName, raw->userType, "", "", "", "", ""}, raw);
    view_->RenumberListRows();
    if (view_->DatabaseConnected()) {
      view_->Store().InsertLogin(raw->addressText, userId, "t", 0, 0, FormatLocalTime(clock_.Local(loginTime)));
    }
    return raw;
  }

  // Rows as the portal's client prints them, joined by "\n".
  std::string Rows(const std::string& sql) {
    std::string output;
    EXPECT_TRUE(RunClient(db_->Env(), db_->Name(), sql, &output)) << sql << "\n" << output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  // The invariants that hold between the table, its index, the list and the groups.
  void ExpectConsistent() {
    const SessionTable& t = view_->Table();
    int occupied = 0;
    for (int s = 0; s < MAX_SESSIONS; ++s) {
      const auto i = static_cast<std::size_t>(s);
      ASSERT_EQ(t.keys[i] != 0, t.records[i] != nullptr) << "slot " << s;
      if (t.keys[i] == 0) continue;
      ++occupied;
      ASSERT_EQ(t.SlotOf(t.keys[i]), s);
      const CSessionRecord* r = t.records[i].get();
      if (r->groupHolder != nullptr) {
        ASSERT_EQ(t.RecordOf(r->groupHolder->address), r->groupHolder);
        const auto& m = r->groupHolder->members;
        ASSERT_NE(std::find(m.begin(), m.end(), r), m.end());
      } else {
        ASSERT_EQ(r->groupSize, 1 + r->members.size());
      }
    }
    ASSERT_EQ(occupied, t.onlineCount);
    for (int row = 0; row < view_->OnlineList().RowCount(); ++row) {
      ASSERT_EQ(view_->OnlineList().RecordAt(row)->listRow, row);
    }
  }

  TempHome home_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CQorMonitorView> view_;
  std::string extraUser_;
};

}  // namespace qor::test
