// The console's remote.txt, the settings command and the service's start messages.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "console/common/remote_protocol.h"
#include "console/engine/dialog_runner.h"
#include "console/remote/remote_service_config.h"
#include "tests/remote/remote_client.h"
#include "tests/remote/remote_fixture.h"

namespace qor::test {
namespace {

class ScriptedRemoteDialog final : public IDialogRunner {
 public:
  bool RunUrlLogExtensions(std::string&) override { return false; }
  bool RunRemoteServiceSettings(int& port, std::string& password) override {
    presetPort = port;
    presetPassword = password;
    if (!ok) return false;
    port = newPort;
    password = newPassword;
    return true;
  }
  bool ok = true;
  int newPort = 0;
  std::string newPassword;
  int presetPort = -1;
  std::string presetPassword = "unset";
};

class RemoteSettings : public ::testing::Test {
 protected:
  std::unique_ptr<CQorMonitorView> MakeView() {
    auto view = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view->OnInitialUpdate();
    notifier_.messages.clear();
    return view;
  }
  TempHome home_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
};

TEST_F(RemoteSettings, RemoteTxtOfAnyContent) {
  const std::string def = MakePasswordProof("6093");
  const std::string other = MakePasswordProof("another");
  struct Case {
    int line;
    std::optional<std::string> file;
    int port;
    std::string proof;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, 2000, def},
      {__LINE__, "", 2000, def},
      {__LINE__, "2001\r\n", 2001, def},
      {__LINE__, "2001\r\n127.0.0.1\r\n", 2001, def},
      {__LINE__, "3000\r\n" + other + "\r\n", 3000, other},
      {__LINE__, "3000 " + other, 3000, other},
      {__LINE__, "0\r\n" + other + "\r\n", 2000, other},
      {__LINE__, "65001\r\n" + other + "\r\n", 2000, other},
      {__LINE__, "65000\r\n" + other.substr(1) + "\r\n", 65000, def},
      {__LINE__, "x\r\n" + other + "x\r\n", 2000, def},
      {__LINE__, std::string("\x80\xff\r\n\0\0", 6), 2000, def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.file) home_.Write("remote.txt", *c.file);
    auto view = MakeView();
    EXPECT_EQ(view->RemotePort(), c.port);
    EXPECT_EQ(view->RemoteProof(), c.proof);
    EXPECT_FALSE(view->RemoteServerRunning()) << "the service never starts by itself";
  }
}

TEST_F(RemoteSettings, TheDialogWritesPortAndProofForTheOwnerAlone) {
  auto view = MakeView();
  ScriptedRemoteDialog dialog;
  view->SetDialogRunner(&dialog);
  dialog.ok = false;
  view->OnRemoteServiceSettings();
  EXPECT_EQ(dialog.presetPort, 2000);
  EXPECT_EQ(dialog.presetPassword, "");
  EXPECT_FALSE(home_.Exists("remote.txt"));

  dialog.ok = true;
  dialog.newPort = 3456;
  dialog.newPassword = "口令123";
  view->OnRemoteServiceSettings();
  EXPECT_EQ(home_.Read("remote.txt"), "3456\r\nRC9bYhv6Hrfo3WRV7C5wOO8epik=\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(home_.File("remote.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(view->RemotePort(), 3456);
  EXPECT_EQ(view->RemoteProof(), "RC9bYhv6Hrfo3WRV7C5wOO8epik=");
  EXPECT_TRUE(notifier_.messages.empty());
  // The next start of the console reads them back.
  view.reset();
  view = MakeView();
  EXPECT_EQ(view->RemotePort(), 3456);
  EXPECT_EQ(view->RemoteProof(), "RC9bYhv6Hrfo3WRV7C5wOO8epik=");
}

TEST_F(RemoteSettings, AnUnwritableFileKeepsTheNewValuesSilently) {
  ASSERT_EQ(::mkdir(home_.File("remote.txt").c_str(), 0700), 0);
  auto view = MakeView();
  ScriptedRemoteDialog dialog;
  dialog.newPort = 4000;
  dialog.newPassword = "pw";
  view->SetDialogRunner(&dialog);
  view->OnRemoteServiceSettings();
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_EQ(view->RemotePort(), 4000);
  EXPECT_EQ(view->RemoteProof(), MakePasswordProof("pw"));
}

TEST_F(RemoteSettings, ANewPortAppliesAtTheNextStartAndABusyPortIsReported) {
  const int first = FreeTcpPort();
  home_.Write("remote.txt", std::to_string(first) + "\r\n");
  auto view = MakeView();
  int changes = 0;
  QObject::connect(view.get(), &CQorMonitorView::StateChanged, [&] { ++changes; });
  view->RemoteServerStart();
  ASSERT_TRUE(view->RemoteServerRunning());
  EXPECT_EQ(changes, 1);
  ScriptedRemoteDialog dialog;
  dialog.newPort = FreeTcpPort();
  dialog.newPassword = "pw";
  view->SetDialogRunner(&dialog);
  view->OnRemoteServiceSettings();
  EXPECT_EQ(view->RemoteServer().Port(), first);
  view->RemoteServerStop();
  EXPECT_EQ(changes, 2);
  view->RemoteServerStart();
  EXPECT_EQ(view->RemoteServer().Port(), dialog.newPort);
  view->RemoteServerStop();

  // A second service on the same port cannot bind it.
  CQorMonitorView other(app_, frame_, notifier_, clock_, sleeper_);
  other.OnInitialUpdate();
  view->RemoteServerStart();
  notifier_.messages.clear();
  other.RemoteServerStart();
  EXPECT_FALSE(other.RemoteServerRunning());
  const std::string expected = "远程管理服务启动失败，端口" + std::to_string(dialog.newPort) + "不可用！";
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{expected});
}

}  // namespace
}  // namespace qor::test
