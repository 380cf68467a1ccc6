// The login dialog offscreen over a real session and a scripted login server: the controls of each
// state, Enter, closing, the tray, the server address dialog and screenshots.
#include "login-client/login_dlg.h"

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "login-client/server_ip_dlg.h"
#include "tests/login-client/login_rig.h"
#include "tests/support/process_runner.h"

namespace qor {
namespace {

using State = CLoginSession::State;
using test::Welcome;

const char* const IDLE_CONTROLS[] = {"ctl1000", "ctl1001", "ctl1013", "ctl1014", "ctl1008", "btn1002", "btn1005", "btn2"};

class LoginDialog : public testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    dialog_ = std::make_unique<CLoginDlg>(rig_.session, rig_.settings, rig_.notifier);
    dialog_->SetTrayVisibleOverride(false);
    dialog_->show();
  }
  template <typename T = QWidget>
  T* Control(const char* name) const {
    T* widget = dialog_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  bool Shown(const char* name) const { return !Control(name)->isHidden(); }
  void ExpectControls(bool idle, bool status, bool loggedIn) const {
    for (const char* name : IDLE_CONTROLS) EXPECT_EQ(Shown(name), idle) << name;
    EXPECT_EQ(Shown("ctl1007"), status);
    EXPECT_EQ(Shown("btn1003"), loggedIn);
    EXPECT_EQ(Shown("ctl1012"), loggedIn);
  }
  void Type(const char* name, const char* password, bool save = false) const {
    Control<QLineEdit>("ctl1000")->setText(QString::fromUtf8(name));
    Control<QLineEdit>("ctl1001")->setText(QString::fromUtf8(password));
    Control<QCheckBox>("ctl1008")->setChecked(save);
  }
  void PressEnter() const {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog_.get(), &press);
  }
  // Clicks "登录" and answers the request with reply.
  void LogInWith(const std::string& reply) {
    Control<QPushButton>("btn1002")->click();
    const test::UdpDatagram request = rig_.Request();
    ASSERT_TRUE(rig_.server.Reply(request, reply));
    rig_.AwaitReply();
  }

  test::LoginRig rig_;
  std::unique_ptr<CLoginDlg> dialog_;
};

TEST_F(LoginDialog, ControlsFollowTheSessionState) {
  EXPECT_EQ(dialog_->windowTitle().toStdString(), "Qor宽带计费系统客户端");
  EXPECT_EQ(Control<QLineEdit>("ctl1000")->maxLength(), 20);
  EXPECT_EQ(Control<QLineEdit>("ctl1001")->maxLength(), 50);
  EXPECT_EQ(Control<QLineEdit>("ctl1001")->echoMode(), QLineEdit::Password);
  ExpectControls(true, false, false);

  Type("alice", "secret");
  Control<QPushButton>("btn1002")->click();
  const test::UdpDatagram request = rig_.Request();
  ExpectControls(false, true, false);
  EXPECT_EQ(Control<QLabel>("ctl1007")->text().toStdString(), MSG_LOGGING_IN);
  PressEnter();  // nothing while logging in
  EXPECT_TRUE(rig_.Sent().empty());

  ASSERT_TRUE(rig_.server.Reply(request, Welcome("time=100,flow=0")));
  rig_.AwaitReply();
  ASSERT_EQ(rig_.session.GetState(), State::LoggedIn);
  ExpectControls(false, true, true);
  EXPECT_EQ(Control<QLabel>("ctl1012")->text().toStdString(), "帐号：alice。状态：已连接 ......");
  EXPECT_TRUE(dialog_->isMinimized());
  QApplication::processEvents();
  EXPECT_TRUE(dialog_->isVisible()) << "without a tray icon the window stays on the task bar";
  rig_.session.OnTimer();
  EXPECT_EQ(Control<QLabel>("ctl1007")->text().toStdString(), "持续时间：1 秒\n剩余时间：1 分钟，39 秒");

  PressEnter();  // nothing while logged in, above all no logout
  dialog_->reject();  // title bar or Escape: minimised, not ended
  EXPECT_EQ(dialog_->result(), 0);
  EXPECT_EQ(rig_.session.GetState(), State::LoggedIn);
  EXPECT_TRUE(rig_.Sent().empty());

  Control<QPushButton>("btn1003")->click();
  EXPECT_EQ(rig_.session.GetState(), State::Idle);
  ExpectControls(true, false, false);
  EXPECT_EQ(rig_.Sent().size(), 1u) << "the first logout at once, the others on the timer";
  rig_.session.FinishLogout();
  EXPECT_EQ(rig_.Sent().size(), 4u);
}

TEST_F(LoginDialog, EnterLogsInWhileIdleAndEmptyFieldsAreTrimmedBack) {
  Type("  ", " pw ");
  PressEnter();
  EXPECT_EQ(rig_.notifier.messages, std::vector<std::string>{MSG_NEED_ACCOUNT});
  EXPECT_EQ(Control<QLineEdit>("ctl1000")->text(), "");
  EXPECT_EQ(Control<QLineEdit>("ctl1001")->text(), "pw");
  EXPECT_EQ(dialog_->focusWidget(), Control("ctl1000"));
  Type("alice", "secret");
  PressEnter();
  EXPECT_EQ(rig_.session.GetState(), State::LoggingIn);
  EXPECT_FALSE(rig_.Request().bytes.empty());
}

TEST_F(LoginDialog, SavedAccountFillsTheFields) {
  ASSERT_TRUE(rig_.settings.StoreAccount("bob", "pw", true));
  Open();
  EXPECT_EQ(Control<QLineEdit>("ctl1000")->text(), "bob");
  EXPECT_EQ(Control<QLineEdit>("ctl1001")->text(), "pw");
  EXPECT_TRUE(Control<QCheckBox>("ctl1008")->isChecked());
}

TEST_F(LoginDialog, ClosingWhileLoggingInEndsWithoutLogout) {
  Type("alice", "secret");
  Control<QPushButton>("btn1002")->click();
  rig_.Request();
  int finished = 0;
  QObject::connect(dialog_.get(), &QDialog::finished, [&] { ++finished; });
  dialog_->reject();
  EXPECT_EQ(finished, 1);
  dialog_.reset();
  EXPECT_EQ(rig_.session.GetState(), State::Idle);
  EXPECT_EQ(rig_.session.TimerInterval(), 0);
  rig_.session.OnTimer();
  EXPECT_TRUE(rig_.Sent().empty()) << "no resend and no logout";
}

TEST_F(LoginDialog, DestroyingTheDialogLogsOut) {
  Type("alice", "secret");
  LogInWith(Welcome(""));
  ASSERT_EQ(rig_.session.GetState(), State::LoggedIn);
  dialog_.reset();
  rig_.session.FinishLogout();
  EXPECT_EQ(rig_.Sent().size(), 5u);
  EXPECT_EQ(rig_.session.GetState(), State::Idle);
}

TEST_F(LoginDialog, TrayHidesTheMinimisedWindowAndBringsItBack) {
  dialog_->SetTrayVisibleOverride(true);
  dialog_->showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(dialog_->isHidden());
  dialog_->OnTrayNotify(QSystemTrayIcon::Context);
  EXPECT_TRUE(dialog_->isHidden()) << "only a left click restores";
  dialog_->OnTrayNotify(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(dialog_->isMinimized());
  EXPECT_EQ(dialog_->Tray()->toolTip(), "QorLogin");
}

TEST_F(LoginDialog, ServerAddressDialog) {
  const struct {
    int line;
    const char* text;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {__LINE__, "1.2.3.4.5", "无效IP地址"}, {__LINE__, "a.b.c.d", "无效IP地址"},
      {__LINE__, "256.1.1.1", "无效IP地址"}, {__LINE__, "1.2.3", "无效IP地址"},
      {__LINE__, "", "必须输入服务器IP地址"}, {__LINE__, " 10.1.2.3 ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rig_.notifier.messages.clear();
    CServerIpDlg server("127.0.0.2", rig_.notifier, dialog_.get());
    EXPECT_EQ(server.windowTitle().toStdString(), "设置服务器IP地址");
    auto* edit = server.findChild<QLineEdit*>("ctl1000");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->maxLength(), 15);
    edit->setText(QString::fromUtf8(c.text));
    server.accept();
    if (c.refusal != nullptr) {
      EXPECT_EQ(rig_.notifier.messages, std::vector<std::string>{c.refusal});
      EXPECT_EQ(server.result(), 0);
    } else {
      EXPECT_TRUE(rig_.notifier.messages.empty());
      EXPECT_EQ(server.result(), QDialog::Accepted);
      EXPECT_EQ(server.Address(), "10.1.2.3");
    }
  }

  // "属性" keeps a confirmed address and saves it.
  QTimer::singleShot(0, [] {
    auto* open = qobject_cast<CServerIpDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(open, nullptr);
    open->findChild<QLineEdit*>("ctl1000")->setText("10.9.9.9");
    open->accept();
  });
  Control<QPushButton>("btn1005")->click();
  EXPECT_EQ(rig_.settings.ServerAddress(), "10.9.9.9");
  CLoginSettings reloaded(rig_.settings.Paths());
  reloaded.Load();
  EXPECT_EQ(reloaded.ServerAddress(), "10.9.9.9");
}

// Every character of the shown texts must be in the font the widgets draw with: without a CJK
// font the screenshot would show boxes.
void ExpectFontCovers(const QWidget& root) {
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.append(const_cast<QWidget*>(&root));
  for (QWidget* widget : widgets) {
    if (widget->isHidden()) continue;
    QString text = widget == &root ? root.windowTitle() : QString();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    const QFontMetrics metrics(widget->font());
    for (const char32_t ch : text.toUcs4()) {
      if (ch == U'\n') continue;
      EXPECT_TRUE(metrics.inFontUcs4(ch)) << "U+" << std::hex << static_cast<unsigned>(ch) << " in "
                                          << text.toStdString();
    }
  }
}

TEST_F(LoginDialog, Screenshots) {
  const std::string folder = test::BinDir() + "../test-artifacts/";
  std::filesystem::create_directories(folder);
  Type("alice", "secret", true);
  ExpectFontCovers(*dialog_);
  EXPECT_TRUE(dialog_->grab().save(QString::fromStdString(folder + "qorlogin-idle.png")));

  LogInWith(Welcome("time=7200,flow=0"));
  ASSERT_EQ(rig_.session.GetState(), State::LoggedIn);
  for (int i = 0; i < 3725; ++i) rig_.session.OnTimer();
  ASSERT_EQ(rig_.session.GetState(), State::LoggedIn);
  dialog_->showNormal();
  ExpectFontCovers(*dialog_);
  EXPECT_TRUE(dialog_->grab().save(QString::fromStdString(folder + "qorlogin-online.png")));
  dialog_->OnDisconnect();
}

}  // namespace
}  // namespace qor
