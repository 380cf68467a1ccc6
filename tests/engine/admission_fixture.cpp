#include "tests/engine/admission_fixture.h"

#include <algorithm>

#include "console/common/gbk.h"
#include "console/engine/driver_api.h"

namespace qor::test {

void AdmissionTest::SetUp() {
  // Local times in rows are read in a fixed zone without daylight saving.
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  db_ = std::make_unique<TestDatabase>("qordb");
  ASSERT_TRUE(db_->Ok()) << db_->Error();
  LoadEditionScript(*db_);
  // The test's own statements are UTF-8; the server stores gb2312 as the portal's do.
  ASSERT_TRUE(db_->Exec("set names utf8mb4")) << db_->Error();
  view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
  view_->OnInitialUpdate();
  ASSERT_TRUE(view_->DriverOpen()) << "the simulator does not answer";
  view_->Basic().lanAddress = "127.0.0.1";
  view_->SetUpnpGateway(&upnp_);
}

void AdmissionTest::TearDown() {
  // Admission, the queues and the resync never ask the operator anything.
  EXPECT_TRUE(notifier_.questions.empty());
  if (view_) RemoveRadiusRows();
  view_.reset();
}

void AdmissionTest::StartBilling() {
  const BasicConfig& b = view_->Basic();
  view_->Store().SetConnection(db_->Env().host, std::to_string(db_->Env().port), "root", "", db_->Name(),
                               b.accessRules != 0 ? 1 : 0, b.bandwidthManagement != 0 ? 1 : 0, 0, 0);
  ASSERT_EQ(view_->Store().Connect(), 1) << home_.Read("dberror.txt");
  view_->SetDatabaseConnected(true);
  view_->ResetSessionTable();
  view_->ResetDriverNotices();
  ASSERT_NE(Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0), 0u);
  view_->SetBillingRunningForTesting(true);
}

void AdmissionTest::Exec(const std::string& sql) { ASSERT_TRUE(db_->Exec(sql)) << sql << ": " << db_->Error(); }

std::string AdmissionTest::Scalar(const std::string& sql) { return db_->Scalar(sql); }

void AdmissionTest::Portal(const std::string& sql) {
  // The portal's client speaks gb2312.
  std::string output;
  ASSERT_TRUE(RunClient(db_->Env(), db_->Name(), GbkFromUtf8(sql), &output)) << sql << "\n" << output;
}

std::string AdmissionTest::PortalRows(const std::string& sql) {
  std::string output;
  EXPECT_TRUE(RunClient(db_->Env(), db_->Name(), GbkFromUtf8(sql), &output)) << sql << "\n" << output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return Utf8FromGbk(output);
}

void AdmissionTest::AddUser(const std::string& loginName, const std::string& userId, const std::string& type) {
  Exec("insert into users(userid,loginname,password,type,onlines,checked,gpid) values('" + userId + "','" +
       loginName + "','pw','" + type + "',0,'n',0)");
}

int AdmissionTest::LoginRows(const std::string& addressText) {
  return std::stoi(Scalar("select count(*) from login where ipaddr='" + addressText + "'"));
}

QJsonObject AdmissionTest::SimClient(const std::string& addressText) {
  for (const QJsonValue v : sim_.Dump().value("clients").toArray()) {
    const QJsonObject o = v.toObject();
    if (o.value("address").toString().toStdString() == addressText) return o;
  }
  return {};
}

bool AdmissionTest::SimAdmitted(const std::string& addressText) {
  return SimClient(addressText).value("admitted").toBool();
}

int AdmissionTest::SimCalls(const std::string& key) {
  return sim_.Dump().value("calls").toObject().value(QString::fromStdString(key)).toInt();
}

std::vector<std::string> AdmissionTest::SimList(const std::string& name) {
  std::vector<std::string> out;
  const QJsonArray list = sim_.Dump().value("lists").toObject().value(QString::fromStdString(name)).toArray();
  for (const QJsonValue v : list) out.push_back(v.toString().toStdString());
  return out;
}

void AdmissionTest::FillWithRadiusRows(int rows) {
  COnlineListModel& list = view_->OnlineList();
  while (list.RowCount() < rows) {
    auto r = std::make_unique<CSessionRecord>();
    r->radius = 1;
    r->address = htonl(0xAC100000u + static_cast<std::uint32_t>(radius_.size()) + 1);
    r->addressText = AddressText(r->address);
    r->loginName = "radius";
    list.AppendRow({r->addressText, r->loginName, "", "", "", "", "", ""}, r.get());
    radius_.push_back(std::move(r));
  }
  view_->RenumberListRows();
}

void AdmissionTest::RemoveRadiusRows() {
  COnlineListModel& list = view_->OnlineList();
  for (int row = list.RowCount() - 1; row >= 0; --row) {
    if (list.RecordAt(row) != nullptr && list.RecordAt(row)->radius != 0) list.RemoveRow(row);
  }
  view_->RenumberListRows();
  radius_.clear();
}

int AdmissionTest::MoreUserLines() const {
  const std::string text = home_.Read("moreuser.txt");
  const std::string line = "Online user numbers is too large!\r\n";
  if (text.size() % line.size() != 0) return -1;
  for (std::size_t at = 0; at < text.size(); at += line.size()) {
    if (text.compare(at, line.size(), line) != 0) return -1;
  }
  return static_cast<int>(text.size() / line.size());
}

void AdmissionTest::ExpectConsistent() {
  const SessionTable& t = view_->Table();
  const COnlineListModel& list = view_->OnlineList();
  int occupied = 0;
  for (int s = 0; s < MAX_SESSIONS; ++s) {
    const auto i = static_cast<std::size_t>(s);
    ASSERT_EQ(t.keys[i] != 0, t.records[i] != nullptr) << "slot " << s;
    if (t.keys[i] == 0) continue;
    ++occupied;
    ASSERT_EQ(t.SlotOf(t.keys[i]), s) << "slot " << s;
    const CSessionRecord* r = t.records[i].get();
    ASSERT_EQ(r->address, t.keys[i]);
    ASSERT_GE(r->listRow, 0);
    ASSERT_EQ(list.RecordAt(r->listRow), r) << "slot " << s;
    if (r->groupHolder != nullptr) {
      ASSERT_EQ(t.RecordOf(r->groupHolder->address), r->groupHolder);
      const auto& m = r->groupHolder->members;
      ASSERT_EQ(std::count(m.begin(), m.end(), r), 1);
    } else {
      ASSERT_EQ(r->groupSize, 1 + r->members.size());
      for (const CSessionRecord* member : r->members) ASSERT_EQ(member->groupHolder, r);
    }
  }
  ASSERT_EQ(occupied, t.onlineCount);
  ASSERT_EQ(t.index.Count(), occupied);
  for (int row = 0; row < list.RowCount(); ++row) {
    const CSessionRecord* r = list.RecordAt(row);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->listRow, row);
    if (r->radius == 0) {
      ASSERT_EQ(t.RecordOf(r->address), r) << "row " << row;
    }
  }
}

}  // namespace qor::test
