#include "tests/access/service_fixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/database/edition_script.h"
#include "tests/support/paths.h"

namespace qor::test {

std::string HexLiteral(const std::string& utf8) {
  static const char* DIGITS = "0123456789ABCDEF";
  std::string out = "X'";
  for (const char c : GbkFromUtf8(utf8)) {
    out += DIGITS[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += DIGITS[static_cast<unsigned char>(c) & 0xF];
  }
  return out + "'";
}

std::uint32_t Ipv4(const std::string& dotted) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

std::string FreeLoopbackAddress(std::uint16_t port) {
  const int first = 20 + ::getpid() % 200;
  for (int i = 0; i < 200; ++i) {
    const std::string address = "127.0.0." + std::to_string(20 + (first - 20 + i) % 200);
    UdpPeer probe(address, port);
    if (probe.Ok()) return address;
  }
  return "127.0.0.1";
}

std::uint16_t FreeUdpPort(const std::string& address) {
  UdpPeer probe(address);
  return probe.Port();
}

CSessionRecord* RecordingAdmission::AdmitSessionFromRadius(const std::string& station, const std::string& loginName,
                                                          const std::string& userId, const std::string& userType,
                                                          std::uint32_t remainSeconds,
                                                          std::uint32_t /*startedSecondsAgo*/) {
  calls.push_back({"radius", 0, station, loginName, userId, userType, remainSeconds, 0, "", 0});
  if (radiusRefuses) return nullptr;
  radiusRecords.push_back(std::make_unique<CSessionRecord>());
  radiusRecords.back()->radius = 1;
  radiusRecords.back()->addressText = station;
  radiusRecords.back()->loginName = loginName;
  return radiusRecords.back().get();
}

void RecordingAdmission::EndSessionRecord(CSessionRecord* record) {
  calls.push_back({"end radius", 0, record != nullptr ? record->addressText : "", "", "", "", 0,
                   record != nullptr ? record->kilobytes : 0, "", 0});
  if (record != nullptr) endedKilobytes.push_back(record->kilobytes);
}

int RecordingAdmission::AdmitSessionFromClientLogin(std::uint32_t address, const std::string& loginName,
                                                    const std::string& userId, const std::string& userType,
                                                    std::uint32_t remainingTime, std::uint32_t remainingFlow,
                                                    const std::string& boundMac) {
  calls.push_back({"client", address, AddressText(address), loginName, userId, userType, remainingTime,
                   remainingFlow, boundMac, 0});
  if (admitResult == 0) PutOnline(address, userId);
  return admitResult;
}

int RecordingAdmission::AdmitSessionFromManageClient(const std::string& addressText, const std::string& loginName,
                                                     const std::string& userId, const std::string& userType,
                                                     std::uint32_t remainingTime, std::uint32_t remainingFlow,
                                                     const std::string& macText) {
  const std::uint32_t address = ParseAddress(addressText).value_or(0);
  calls.push_back({"manage", address, addressText, loginName, userId, userType, remainingTime, remainingFlow,
                   macText, 0});
  if (manageResult == 0 && !IsOnline(address)) PutOnline(address, userId);
  return manageResult;
}

int RecordingAdmission::LogoffByIp(std::uint32_t address, int keepAliveFlag) {
  Call call;
  call.op = "logoff";
  call.address = address;
  call.addressText = AddressText(address);
  call.flag = keepAliveFlag;
  calls.push_back(call);
  if (keepAliveFlag == 1 && keptWhileActive.count(address) != 0) return 0;
  End(address);
  return 1;
}

void RecordingAdmission::AddTimeAndFlow(const std::string& userId, std::int64_t seconds, std::int64_t kilobytes) {
  Call call;
  call.op = "topup";
  call.userId = userId;
  call.time = seconds;
  call.flow = kilobytes;
  calls.push_back(call);
}

void RecordingAdmission::PutOnline(std::uint32_t address, const std::string& userId) {
  online.insert(address);
  if (store != nullptr) store->InsertLogin(AddressText(address), userId, "1", 0, 0, "2023-01-01 00:00:00");
}

void RecordingAdmission::EndElsewhere(std::uint32_t address) { End(address); }

void RecordingAdmission::End(std::uint32_t address) {
  if (online.erase(address) == 0) return;
  if (store != nullptr) store->DeleteLogin(AddressText(address), "", "2023-01-01 00:00:00");
  if (server != nullptr) server->RemoveClient(address);
}

std::vector<RecordingAdmission::Call> RecordingAdmission::Of(const std::string& op) const {
  std::vector<Call> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [&](const Call& c) { return c.op == op; });
  return out;
}

void ServiceTest::SetUp() {
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  db_ = std::make_unique<TestDatabase>("qordb");
  ASSERT_TRUE(db_->Ok()) << db_->Error();
  const std::string script = ReadFileBytes(SourceDir() + "/setup/sql/mysql_new.sql");
  ASSERT_FALSE(script.empty());
  for (const auto& statement : SplitEditionScript(script)) ASSERT_TRUE(db_->Exec(statement)) << db_->Error();

  store_ = std::make_unique<CMySqlStore>(clock_, sleeper_);
  store_->SetDirectory(home_.Path());
  const TestDbEnv& env = db_->Env();
  store_->SetConnection(env.host, std::to_string(env.port), env.user, env.password, db_->Name(), 0, 0, 0, 0);
  ASSERT_EQ(store_->Connect(), 1) << home_.Read("dberror.txt");
  admission_.store = store_.get();

  std::string error;
  ASSERT_TRUE(sim_.Start({}, &error)) << error;
  portalsim::PortalDbConfig config;
  config.host = env.host;
  config.port = env.port;
  config.user = env.user;
  config.password = env.password;
  config.database = db_->Name();
  ASSERT_TRUE(sim_.ConnectDatabase(config, &error)) << error;
  ASSERT_TRUE(portal_.Create(home_.Path()));
  portal_.SetPort(sim_.Port());
}

void ServiceTest::TearDown() { sim_.Stop(); }

void ServiceTest::AddUser(const std::string& userId, const std::string& loginName, const std::string& password,
                          int onlines, const std::string& type) {
  ASSERT_TRUE(db_->Exec("insert into users(userid,loginname,password,type,onlines,checked) values(" +
                        HexLiteral(userId) + "," + HexLiteral(loginName) + "," + HexLiteral(password) + "," +
                        HexLiteral(type) + "," + std::to_string(onlines) + ",'n')"))
      << db_->Error();
}

portalsim::PortalAccount ServiceTest::Passing(const std::string& userId, const std::string& remaintime,
                                              const std::string& remaindata) {
  portalsim::PortalAccount account;
  account.userId = userId;
  account.remaintime = remaintime;
  account.remaindata = remaindata;
  return account;
}

int ServiceTest::LoginRows(const std::string& userId) {
  return std::atoi(db_->Scalar("select count(*) from login where userid=" + HexLiteral(userId)).c_str());
}

}  // namespace qor::test
