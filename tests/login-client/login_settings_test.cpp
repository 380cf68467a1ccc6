// QorLogin's saved values: the INI file, the protected password, the server address fallback, the
// login port, the server address check and the single-instance lock.
#include "login-client/login_settings.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include "console/common/protected_secret.h"
#include "login-client/login_instance.h"
#include "tests/login-client/login_fakes.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class LoginSettingsTest : public testing::Test {
 protected:
  CLoginSettings Loaded() const {
    CLoginSettings settings(test::PathsUnder(home_.Path()));
    settings.Load();
    return settings;
  }
  void WriteIni(const std::string& text) const {
    std::filesystem::create_directories(home_.File("config/Qor"));
    home_.Write("config/Qor/QorLogin.ini", text);
  }
  std::string Ini() const { return home_.Read("config/Qor/QorLogin.ini"); }

  test::TempHome home_;
};

TEST_F(LoginSettingsTest, ProtectedPasswordRoundTrip) {
  CLoginSettings settings = Loaded();
  EXPECT_EQ(settings.LoginName(), "");
  EXPECT_FALSE(settings.SaveAccount());
  ASSERT_TRUE(settings.StoreAccount("张三", "pa55-密码", true));
  const std::string ini = Ini();
  EXPECT_NE(ini.find("QORPWD=QS1:"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("pa55"), std::string::npos) << ini;
  EXPECT_NE(ini.find("QORSAVE=TRUE"), std::string::npos) << ini;
  EXPECT_EQ(ModeOf(home_.File("config/Qor/QorLogin.ini")), 0600u);
  EXPECT_EQ(ModeOf(home_.File("data/Qor/QorLogin.key")), 0600u);
  EXPECT_EQ(ModeOf(home_.File("data/Qor")), 0700u);

  const CLoginSettings again = Loaded();
  EXPECT_EQ(again.LoginName(), "张三");
  EXPECT_EQ(again.Password(), "pa55-密码");
  EXPECT_TRUE(again.SaveAccount());
}

TEST_F(LoginSettingsTest, ClearValueIsReadThenProtectedAtTheNextSave) {
  WriteIni("[General]\nQORUID=bob\nQORPWD=clearpw\nQORSAVE=TRUE\n");
  CLoginSettings settings = Loaded();
  EXPECT_EQ(settings.LoginName(), "bob");
  EXPECT_EQ(settings.Password(), "clearpw");
  EXPECT_TRUE(settings.SaveAccount());
  ASSERT_TRUE(settings.StoreAccount(settings.LoginName(), settings.Password(), true));
  EXPECT_EQ(Ini().find("clearpw"), std::string::npos) << Ini();
  EXPECT_EQ(Loaded().Password(), "clearpw");
}

TEST_F(LoginSettingsTest, DamagedProtectedValueGivesAnEmptyPassword) {
  CLoginSettings settings = Loaded();
  ASSERT_TRUE(settings.StoreAccount("bob", "secret", true));
  const std::string keyPath = home_.File("data/Qor/QorLogin.key");
  const std::string good = *ProtectSecret("secret", keyPath, SAVED_PASSWORD_AAD);
  std::string flipped = good;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string otherValue = *ProtectSecret("secret", keyPath, "QORUID");
  for (const std::string& word : {std::string("QS1:"), std::string("QS1:AAAA"), std::string("QS1:!!notbase64"),
                                  flipped, otherValue, good.substr(0, good.size() - 4)}) {
    SCOPED_TRACE(word);
    WriteIni("[General]\nQORUID=bob\nQORPWD=" + word + "\nQORSAVE=TRUE\n");
    const CLoginSettings loaded = Loaded();
    EXPECT_EQ(loaded.Password(), "");
    EXPECT_EQ(loaded.LoginName(), "bob");
  }
}

TEST_F(LoginSettingsTest, RefusedKeyFileSavesNoPassword) {
  std::filesystem::create_directories(home_.File("data/Qor"));
  home_.Write("data/Qor/QorLogin.key", std::string(32, 'k'));
  ASSERT_EQ(::chmod(home_.File("data/Qor/QorLogin.key").c_str(), 0640), 0);
  CLoginSettings settings = Loaded();
  ASSERT_TRUE(settings.StoreAccount("bob", "secret", true));
  const std::string ini = Ini();
  EXPECT_EQ(ini.find("secret"), std::string::npos) << ini;
  const CLoginSettings again = Loaded();
  EXPECT_EQ(again.LoginName(), "bob");
  EXPECT_EQ(again.Password(), "");
  EXPECT_TRUE(again.SaveAccount());
  EXPECT_EQ(home_.Read("data/Qor/QorLogin.key"), std::string(32, 'k')) << "an existing key is never replaced";
}

TEST_F(LoginSettingsTest, LoginWithSaveClearedEmptiesTheAccount) {
  CLoginSettings settings = Loaded();
  ASSERT_TRUE(settings.StoreAccount("bob", "secret", true));
  ASSERT_TRUE(settings.StoreAccount("bob", "secret", false));
  const std::string ini = Ini();
  for (const char* empty : {"QORUID=\n", "QORPWD=\n", "QORSAVE=\n"}) EXPECT_NE(ini.find(empty), std::string::npos) << ini;
  const CLoginSettings again = Loaded();
  EXPECT_EQ(again.LoginName(), "");
  EXPECT_EQ(again.Password(), "");
  EXPECT_FALSE(again.SaveAccount());
}

TEST_F(LoginSettingsTest, ValueLimitsAndSaveFlag) {
  const struct {
    int line;
    std::string uid, save;
    std::string expectedUid;
    bool expectedSave;
  } cases[] = {
      {__LINE__, std::string(499, 'a'), "TRUE", std::string(499, 'a'), true},
      {__LINE__, std::string(600, 'a'), "TRUE", "", true},
      {__LINE__, std::string(250, 'a') + "张", "true", std::string(250, 'a') + "张", false},
      // 250 characters of two GBK bytes each: 500 bytes as the registry held them.
      {__LINE__, [] { std::string s; for (int i = 0; i < 250; ++i) s += "张"; return s; }(), "1", "", false},
      {__LINE__, "bob", "", "bob", false},
      {__LINE__, "bob", std::string(600, 'T'), "bob", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteIni("[General]\nQORUID=" + c.uid + "\nQORSAVE=" + c.save + "\n");
    const CLoginSettings loaded = Loaded();
    EXPECT_EQ(loaded.LoginName(), c.expectedUid);
    EXPECT_EQ(loaded.SaveAccount(), c.expectedSave);
  }
  WriteIni("[General]\nQORUID=a,b\n");
  EXPECT_EQ(Loaded().LoginName(), "a,b") << "a text with commas stays one text";
}

TEST_F(LoginSettingsTest, ServerAddressAndItsFileFallback) {
  const struct {
    int line;
    std::optional<std::string> qorserver;  // nothing: no such value
    std::optional<std::string> serverIpFile;
    std::string expected;
  } cases[] = {
      {__LINE__, std::nullopt, std::nullopt, ""},
      {__LINE__, std::nullopt, "10.0.0.5\r\n", "10.0.0.5"},
      {__LINE__, "", "  10.0.0.5 10.0.0.6\r\n", "10.0.0.5"},
      {__LINE__, "192.168.0.1", "10.0.0.5\r\n", "192.168.0.1"},
      {__LINE__, "", "", ""},
      {__LINE__, "", "garbage\r\n", ""},
      {__LINE__, "", "256.1.1.1", ""},
      {__LINE__, "", "10.0.0.5garbage", ""},
      {__LINE__, std::string(600, '1'), "10.0.0.5", "10.0.0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteIni(c.qorserver ? "[General]\nQORSERVER=" + *c.qorserver + "\n" : "");
    std::filesystem::remove(home_.File("serverip.txt"));
    if (c.serverIpFile) home_.Write("serverip.txt", *c.serverIpFile);
    const std::string before = Ini();
    EXPECT_EQ(Loaded().ServerAddress(), c.expected);
    EXPECT_EQ(Ini(), before) << "the file's address is not written back";
  }
  CLoginSettings settings = Loaded();
  settings.SetServerAddress("10.9.8.7");
  EXPECT_EQ(settings.ServerAddress(), "10.9.8.7");
  EXPECT_EQ(Loaded().ServerAddress(), "10.9.8.7");
}

TEST_F(LoginSettingsTest, LoginPortFromQorport) {
  const struct {
    int line;
    std::optional<std::string> file;
    std::uint16_t expected;
  } cases[] = {
      {__LINE__, std::nullopt, 80}, {__LINE__, "", 80},      {__LINE__, "18080\r\n", 18080},
      {__LINE__, "text", 80},       {__LINE__, "0", 80},      {__LINE__, "-5", 80},
      {__LINE__, "65536", 80},      {__LINE__, "65535", 65535}, {__LINE__, " 8080 9090", 8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(home_.File("qorport.txt"));
    if (c.file) home_.Write("qorport.txt", *c.file);
    EXPECT_EQ(Loaded().LoginPort(), c.expected);
  }
}

TEST(ServerAddressText, CheckOfTheServerDialog) {
  const struct {
    int line;
    std::string text;
    std::string refusal;
    std::string address;
  } cases[] = {
      {__LINE__, "192.168.0.1", "", "192.168.0.1"},
      {__LINE__, "  10.0.0.1\t", "", "10.0.0.1"},
      {__LINE__, "0.0.0.0", "", "0.0.0.0"},
      {__LINE__, "", "必须输入服务器IP地址", ""},
      {__LINE__, "   ", "必须输入服务器IP地址", ""},
      {__LINE__, "1.2.3.4.5", "无效IP地址", "1.2.3.4.5"},
      {__LINE__, "a.b.c.d", "无效IP地址", "a.b.c.d"},
      {__LINE__, "256.1.1.1", "无效IP地址", "256.1.1.1"},
      {__LINE__, "1.2.3", "无效IP地址", "1.2.3"},
      {__LINE__, "1.2.3.", "无效IP地址", "1.2.3."},
      {__LINE__, "01.2.3.4", "无效IP地址", "01.2.3.4"},
      {__LINE__, "1.2.3.4 5", "无效IP地址", "1.2.3.4 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string address = "unset";
    EXPECT_EQ(CheckServerAddressText(c.text, &address), c.refusal);
    EXPECT_EQ(address, c.address);
  }
}

TEST(LoginInstance, SecondLockIsRefused) {
  test::TempHome home;
  const std::string path = home.File("QorLogin.lock");
  SingleInstanceLock first, second;
  EXPECT_EQ(AcquireLoginInstance(first, path), LoginInstance::First);
  EXPECT_EQ(AcquireLoginInstance(second, path), LoginInstance::Second);
  EXPECT_STREQ(MSG_ONLY_ONE_CLIENT, "只能同时运行一个客户端!");
  first.Release();
  EXPECT_EQ(AcquireLoginInstance(second, path), LoginInstance::First) << "the lock ends with its holder";
  EXPECT_EQ(AcquireLoginInstance(first, home.File("missing/QorLogin.lock")), LoginInstance::Unknown);
}

// A lock file planted in a shared folder: a link is never followed, and a file of another user is
// not taken; the client then starts without the lock, and the planted target is untouched.
TEST(LoginInstance, PlantedLockFilesAreRefused) {
  test::TempHome home;
  home.Write("target", "precious\n");
  ASSERT_EQ(::symlink(home.File("target").c_str(), home.File("link.lock").c_str()), 0);
  SingleInstanceLock lock;
  EXPECT_EQ(AcquireLoginInstance(lock, home.File("link.lock")), LoginInstance::Unknown);
  EXPECT_EQ(home.Read("target"), "precious\n");
  if (::geteuid() == 0) {
    home.Write("other.lock", "4711\r\n");
    ASSERT_EQ(::chown(home.File("other.lock").c_str(), 65534, 65534), 0);
    EXPECT_EQ(AcquireLoginInstance(lock, home.File("other.lock")), LoginInstance::Unknown);
    EXPECT_EQ(home.Read("other.lock"), "4711\r\n");
  }
}

TEST(LoginInstance, LockAndSettingsPaths) {
  const char* saved[] = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"};
  std::vector<std::optional<std::string>> previous;
  for (const char* name : saved) {
    const char* v = std::getenv(name);
    previous.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  ::setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
  ::setenv("XDG_DATA_HOME", "/home/u/.data", 1);
  EXPECT_EQ(LoginLockPath(), "/run/user/1234/QorLogin.lock");
  const LoginSettingsPaths paths = DefaultLoginSettingsPaths();
  EXPECT_EQ(paths.iniPath, "/home/u/.cfg/Qor/QorLogin.ini");
  EXPECT_EQ(paths.keyPath, "/home/u/.data/Qor/QorLogin.key");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(LoginLockPath(), "/tmp/QorLogin-" + std::to_string(::getuid()) + ".lock");
  for (std::size_t i = 0; i < std::size(saved); ++i) {
    if (previous[i]) {
      ::setenv(saved[i], previous[i]->c_str(), 1);
    } else {
      ::unsetenv(saved[i]);
    }
  }
}

}  // namespace
}  // namespace qor
