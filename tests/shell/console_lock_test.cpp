// The console lock: the digest, its storage in qormonitor.ini and the two dialogs.
#include "console/shell/console_lock.h"

#include <sys/stat.h>

#include <filesystem>

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "console/shell/console_settings.h"
#include "console/shell/lock_password_dlg.h"
#include "console/shell/unlock_dlg.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::uint32_t Plus(std::int64_t sum) { return static_cast<std::uint32_t>(UNLOCK_DIGEST_ADDEND + sum); }

TEST(UnlockDigest, SumsSignedGbkBytesPlusTheAddend) {
  struct Case {
    int line;
    const char* password;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {__LINE__, "", UNLOCK_DIGEST_ADDEND},
      {__LINE__, "a", Plus(97)},
      {__LINE__, "ab", Plus(97 + 98)},
      {__LINE__, "ba", Plus(97 + 98)},
      {__LINE__, "ad", Plus(97 + 100)},  // same sum as "bc": same digest
      {__LINE__, "bc", Plus(98 + 99)},
      {__LINE__, "李", Plus((0xC0 - 256) + (0xEE - 256))},  // both GBK bytes, negative
      {__LINE__, "李a", Plus((0xC0 - 256) + (0xEE - 256) + 97)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(UnlockDigest(c.password), c.expected);
  }
  // The sum wraps at 2^32 and never reaches 0 for a field's longest text.
  std::string longest;
  for (int i = 0; i < MAX_LOCK_PASSWORD_CHARS; ++i) longest += "\xe4\xb8\x82";  // 丂, GBK 81 40
  EXPECT_EQ(UnlockDigest(longest), Plus(64 * ((0x81 - 256) + 0x40)));
  EXPECT_NE(UnlockDigest(longest), 0u);
}

TEST(ConsoleSettings, DigestStorageAndDefaults) {
  test::TempHome home;
  CConsoleSettings settings(home.File("qormonitor.ini"));
  EXPECT_EQ(settings.ReadUnlockDigest(), UnlockDigest("")) << "never set";
  EXPECT_EQ(settings.HomePage(), "http://localhost/");
  EXPECT_EQ(settings.WebFiles("/tmp/root/").httpdConf, "/tmp/root/etc/apache2/apache2.conf");
  EXPECT_EQ(settings.WebFiles("/tmp/root/").phpIni, "/tmp/root/etc/php/8.2/apache2/php.ini");

  const char* unreadable[] = {"[General]\nCurrentMask=abc\n", "[General]\nCurrentMask=0\n",
                              "[General]\nCurrentMask=99999999999\n", "garbage\x01\x02"};
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    home.Write("qormonitor.ini", text);
    EXPECT_EQ(settings.ReadUnlockDigest(), UnlockDigest(""));
  }

  ASSERT_TRUE(settings.WriteUnlockDigest(UnlockDigest("secret")));
  EXPECT_EQ(CConsoleSettings(home.File("qormonitor.ini")).ReadUnlockDigest(), UnlockDigest("secret"));
  struct stat st {};
  ASSERT_EQ(::stat(home.File("qormonitor.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  home.Write("qormonitor.ini", "[General]\nHomePage=http://portal.example/\nCurrentMask=12345\n");
  EXPECT_EQ(settings.HomePage(), "http://portal.example/");
  EXPECT_EQ(settings.ReadUnlockDigest(), 12345u);

  std::filesystem::remove(home.File("qormonitor.ini"));
  std::filesystem::create_directory(home.File("qormonitor.ini"));
  EXPECT_FALSE(settings.WriteUnlockDigest(UnlockDigest("x")));
}

struct Outcome {
  int accepted = 0;
  int rejected = 0;
  explicit Outcome(QDialog& dlg) {
    QObject::connect(&dlg, &QDialog::accepted, [this] { ++accepted; });
    QObject::connect(&dlg, &QDialog::rejected, [this] { ++rejected; });
  }
};

TEST(UnlockDlg, WrongPasswordClearsRightOneAcceptsTimerCancels) {
  CUnlockDlg dlg(UnlockDigest("开门ab"));
  Outcome outcome(dlg);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "QorMonitor 服务器锁定解除");
  auto* field = dlg.findChild<QLineEdit*>("ctl1036");
  auto* ok = dlg.findChild<QPushButton*>("ctl1");
  ASSERT_NE(field, nullptr);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->maxLength(), MAX_LOCK_PASSWORD_CHARS);
  EXPECT_TRUE(dlg.TimerActive());

  field->setText("开门ba");  // same bytes, same sum: the digest cannot tell them apart
  ok->click();
  EXPECT_EQ(outcome.accepted, 1);
  EXPECT_FALSE(dlg.TimerActive());

  CUnlockDlg wrong(UnlockDigest("开门ab"));
  Outcome wrongOutcome(wrong);
  wrong.findChild<QLineEdit*>("ctl1036")->setText("guess");
  wrong.OnOK();
  EXPECT_EQ(wrong.findChild<QLineEdit*>("ctl1036")->text(), "");
  EXPECT_EQ(wrongOutcome.accepted + wrongOutcome.rejected, 0) << "stays open";
  EXPECT_TRUE(wrong.TimerActive());
  wrong.OnTimer();
  EXPECT_EQ(wrongOutcome.rejected, 1);
  EXPECT_EQ(wrongOutcome.accepted, 0);
  EXPECT_FALSE(wrong.TimerActive());
}

TEST(LockPasswordDlg, ChecksOldPasswordAndConfirmationAndReportsAFailedStore) {
  test::TempHome home;
  CConsoleSettings settings(home.File("qormonitor.ini"));
  test::RecordingNotifier notifier;
  auto run = [&](const char* oldText, const char* newText, const char* confirmText) {
    CLockPasswordDlg dlg(settings, notifier);
    Outcome outcome(dlg);
    dlg.findChild<QLineEdit*>("ctl1036")->setText(QString::fromUtf8(oldText));
    dlg.findChild<QLineEdit*>("ctl1056")->setText(QString::fromUtf8(newText));
    dlg.findChild<QLineEdit*>("ctl1053")->setText(QString::fromUtf8(confirmText));
    dlg.findChild<QPushButton*>("ctl1")->click();
    return outcome.accepted;
  };
  // Never set: the empty password is the old one.
  EXPECT_EQ(run("", "甲乙", "甲乙"), 1);
  EXPECT_EQ(settings.ReadUnlockDigest(), UnlockDigest("甲乙"));
  EXPECT_TRUE(notifier.messages.empty());

  EXPECT_EQ(run("", "x", "x"), 0);
  EXPECT_EQ(run("甲乙", "x", "y"), 0);
  EXPECT_EQ(notifier.messages, (std::vector<std::string>{"必须通过原来的密码验证!", "新密码和确认新密码必须相同!"}));
  EXPECT_EQ(settings.ReadUnlockDigest(), UnlockDigest("甲乙"));

  // An empty new password unprotects the console.
  EXPECT_EQ(run("甲乙", "", ""), 1);
  EXPECT_EQ(settings.ReadUnlockDigest(), UnlockDigest(""));

  // A password that cannot be stored is reported and the dialog stays open.
  std::filesystem::remove(home.File("qormonitor.ini"));
  std::filesystem::create_directory(home.File("qormonitor.ini"));
  notifier.messages.clear();
  EXPECT_EQ(run("", "new", "new"), 0);
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"无法保存新密码，原密码仍然有效!"});
}

}  // namespace
}  // namespace qor
