#include "tests/radius/radius_db_fixture.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "console/access/portal_client.h"
#include "console/radius/radius_config.h"
#include "console/radius/radius_server.h"
#include "tests/access/service_fixture.h"

namespace qor::test {

void RadiusDbTest::SetUp() {
  EngineDbTest::SetUp();
  ConnectView(0);
  std::string error;
  ASSERT_TRUE(sim_.Start({}, &error)) << error;
  portalsim::PortalDbConfig config;
  config.host = db_->Env().host;
  config.port = db_->Env().port;
  config.user = db_->Env().user;
  config.password = db_->Env().password;
  config.database = db_->Name();
  ASSERT_TRUE(sim_.ConnectDatabase(config, &error)) << error;
  view_->Portal().Start("http://127.0.0.1/", false, RADIUS_SERVER);
  view_->Portal().SetPort(sim_.Port());
  authPort_ = FreeUdpPort(RADIUS_SERVER);
  accountingPort_ = FreeUdpPort(RADIUS_SERVER);
  WriteRadiusTxt(authPort_, accountingPort_);
  secretFile_ = home_.File("radclient-secret");
  home_.Write("radclient-secret", NAS_SECRET);
  ::chmod(secretFile_.c_str(), 0600);
  // radclient's secret file lives outside the program folder of the checks on secrets.
  const std::string outside = home_.Path() + "../" + std::to_string(::getpid()) + "-radclient-secret";
  ::rename(secretFile_.c_str(), outside.c_str());
  secretFile_ = outside;
}

void RadiusDbTest::TearDown() {
  ::unlink(secretFile_.c_str());
  view_->RadiusServer().Stop(0);
  sim_.Stop();
  EngineDbTest::TearDown();
}

void RadiusDbTest::WriteRadiusTxt(int authPort, int accountingPort) {
  RadiusConfig config;
  config.authPort = authPort;
  config.accountingPort = accountingPort;
  const std::pair<const char*, NasMethod> nas[] = {
      {PAP_NAS, NAS_PAP}, {CHAP_NAS, NAS_CHAP}, {CHALLENGE_NAS, NAS_CHALLENGE},
      {EAP_NAS, NAS_EAP_MD5}, {OTHER_NAS, NAS_CHALLENGE},
  };
  int n = 0;
  for (const auto& [address, method] : nas) {
    RadiusNas row;
    row.name = "nas" + std::to_string(++n);
    row.address = address;
    row.secret = NAS_SECRET;
    row.method = method;
    row.methodName = NasMethodName(method);
    config.nas.push_back(row);
  }
  ASSERT_TRUE(WriteRadiusConfig(home_.Path(), config));
}

void RadiusDbTest::AddUser(const std::string& loginName, const std::string& password, int onlines) {
  ASSERT_TRUE(db_->Exec("insert into users(userid,loginname,password,type,onlines,checked) values(" +
                        HexLiteral("u-" + loginName) + "," + HexLiteral(loginName) + "," + HexLiteral(password) +
                        ",'1'," + std::to_string(onlines) + ",'n')"))
      << db_->Error();
}

void RadiusDbTest::PortalPasses(const std::string& userId, const std::string& remaintime) {
  portalsim::PortalAccount account;
  account.userId = userId;
  if (!remaintime.empty()) account.remaintime = remaintime;
  account.remaindata = "0";
  sim_.SetAccount(account);
}

void RadiusDbTest::StartServer() {
  view_->RadiusServer().Start(Ipv4(RADIUS_SERVER), 0, view_->Store(), &view_->Portal());
  ASSERT_GE(view_->RadiusServer().AuthSocket(), 0);
  ASSERT_GE(view_->RadiusServer().AccountingSocket(), 0);
}

PeerRun RadiusDbTest::RunPeer(const std::string& program, const QStringList& args, const std::string& input,
                              int timeoutMs) {
  PeerRun run;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString::fromStdString(program), args);
  if (!process.waitForStarted(5000)) {
    run.output = "cannot start " + program;
    return run;
  }
  process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  QElapsedTimer timer;
  timer.start();
  while (process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    process.waitForFinished(5);
  }
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(2000);
    run.output = "timed out\n";
  }
  run.output += process.readAll().toStdString();
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

PeerRun RadiusDbTest::Radclient(const std::string& nas, const std::string& attributes, bool accounting,
                                const QStringList& extra) {
  QStringList args{"-x", "-t", "3", "-r", "1", "-S", QString::fromStdString(secretFile_)};
  args << extra;
  args << QString::fromStdString(std::string(RADIUS_SERVER) + ":" +
                                 std::to_string(accounting ? accountingPort_ : authPort_))
       << (accounting ? "acct" : "auth");
  // A blank line would end the request: the source goes right behind the last attribute.
  std::string lines = attributes;
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  return RunPeer("radclient", args, lines + "\nPacket-Src-IP-Address = " + nas + "\n");
}

}  // namespace qor::test
