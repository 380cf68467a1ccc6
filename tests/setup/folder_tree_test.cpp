// The installer's tree copy and the uninstaller's guarded deletions, on real folders.
#include "setup/engine/folder_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/setup/setup_test_util.h"

namespace qor::setup {
namespace {

using test::Exists;
using test::IsLink;
using test::ListTree;
using test::PutFile;
using test::ReadAll;
using test::TempRoot;

TEST(CopyFolderTree, SkipsScriptsAndTheWindowsHelperAndHiddenFoldersButNotLinksTargets) {
  TempRoot src, dst, outside;
  PutFile(src.Path() + "QorMonitor", "program", 0755);
  PutFile(src.Path() + "a.sql", "x");
  PutFile(src.Path() + "x.sql.bak", "x");
  PutFile(src.Path() + "IPHLPAPI.DLL", "x");
  PutFile(src.Path() + "iphlpapi.dll", "x");
  PutFile(src.Path() + "IpHlpApi.dll", "kept");
  PutFile(src.Path() + ".git/config", "x");
  PutFile(src.Path() + "help/deep/page.html", "page");
  PutFile(src.Path() + "help/old.sql", "x");
  PutFile(outside.Path() + "secret", "outside");
  ASSERT_EQ(::symlink(outside.Path().c_str(), (src.Path() + "linked").c_str()), 0);
  ASSERT_EQ(::symlink((outside.Path() + "secret").c_str(), (src.Path() + "secret.txt").c_str()), 0);

  std::string error;
  ASSERT_TRUE(CopyFolderTree(src.Path(), dst.Path() + "app/", {}, error)) << error;
  EXPECT_EQ(ListTree(dst.Path() + "app/"),
            (std::vector<std::string>{"IpHlpApi.dll", "QorMonitor", "help/", "help/deep/", "help/deep/page.html"}));
  EXPECT_EQ(ReadAll(dst.Path() + "app/help/deep/page.html"), "page");
  struct stat st{};
  ASSERT_EQ(::stat((dst.Path() + "app/QorMonitor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // the program stays executable
  ASSERT_EQ(::stat((dst.Path() + "app/IpHlpApi.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((dst.Path() + "app/help/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(CopyFolderTree, AnUpgradeKeepsTheConsolesSettingsAndAddsMissingOnes) {
  TempRoot src, dst;
  for (const char* name : {"usermac.txt", "dhcpconfig.txt", "qormonitor.ini", "qorsecret.key", "radius.txt",
                           "config.txt", "dbconfig.txt"}) {
    PutFile(src.Path() + name, std::string("payload ") + name);
  }
  PutFile(src.Path() + "QorMonitor", "new program", 0755);
  PutFile(src.Path() + "help/notes.txt", "new help");
  for (const char* name : {"usermac.txt", "dhcpconfig.txt", "qormonitor.ini", "qorsecret.key", "config.txt",
                           "dbconfig.txt"}) {
    PutFile(dst.Path() + name, std::string("installed ") + name);
  }
  PutFile(dst.Path() + "QorMonitor", "old program", 0755);
  PutFile(dst.Path() + "help/notes.txt", "old help");

  std::string error;
  CopyRules upgrade;
  upgrade.keepSettings = true;
  ASSERT_TRUE(CopyFolderTree(src.Path(), dst.Path(), upgrade, error)) << error;
  for (const char* name : {"usermac.txt", "dhcpconfig.txt", "qormonitor.ini", "qorsecret.key", "config.txt",
                           "dbconfig.txt"}) {
    EXPECT_EQ(ReadAll(dst.Path() + name), std::string("installed ") + name) << name;
  }
  EXPECT_EQ(ReadAll(dst.Path() + "radius.txt"), "payload radius.txt");
  EXPECT_EQ(ReadAll(dst.Path() + "QorMonitor"), "new program");
  EXPECT_EQ(ReadAll(dst.Path() + "help/notes.txt"), "new help");  // only the top level is kept

  // A new install copies over every file.
  ASSERT_TRUE(CopyFolderTree(src.Path(), dst.Path(), {}, error)) << error;
  EXPECT_EQ(ReadAll(dst.Path() + "config.txt"), "payload config.txt");
}

TEST(CopyFolderTree, FailsNamingThePath) {
  enum class Fault { MissingSource, FileWhereFolderBelongs, UnreadableFile, DestinationIsFile };
  struct Case {
    int line;
    Fault fault;
  } cases[] = {
      {__LINE__, Fault::MissingSource},
      {__LINE__, Fault::FileWhereFolderBelongs},
      {__LINE__, Fault::UnreadableFile},
      {__LINE__, Fault::DestinationIsFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempRoot src, dst;
    std::string from = src.Path(), to = dst.Path() + "app/", named;
    PutFile(src.Path() + "QorMonitor", "program", 0755);
    PutFile(src.Path() + "help/index.html", "page");
    switch (c.fault) {
      case Fault::MissingSource:
        from = src.Path() + "nothing/";
        named = from;
        break;
      case Fault::FileWhereFolderBelongs:
        PutFile(to + "help", "a file");
        named = to + "help";
        break;
      case Fault::UnreadableFile:
        if (::geteuid() == 0) continue;  // root reads every file
        ::chmod((src.Path() + "QorMonitor").c_str(), 0);
        named = src.Path() + "QorMonitor";
        break;
      case Fault::DestinationIsFile:
        PutFile(dst.Path() + "app", "a file");
        named = dst.Path() + "app";
        break;
    }
    std::string error;
    EXPECT_FALSE(CopyFolderTree(from, to, {}, error));
    EXPECT_NE(error.find(named), std::string::npos) << error;
  }
}

TEST(DeleteDirTree, RemovesDeepestFirstKeepsDotFoldersAndNeverFollowsLinks) {
  TempRoot root, outside;
  const std::string web = root.Path() + "opt/qorweb/";
  PutFile(web + "htdocs/manage/index.html", "x");
  PutFile(web + "htdocs/index.html", "x");
  PutFile(web + "htdocs/.htaccess", "x");
  PutFile(web + "conf/qordb.ini", "x");
  PutFile(web + "keep/.hidden/file", "x");
  PutFile(outside.Path() + "target/file", "outside");
  ASSERT_EQ(::symlink((outside.Path() + "target").c_str(), (web + "htdocs/link").c_str()), 0);

  std::vector<std::string> stayed;
  ASSERT_TRUE(DeleteDirTree(root.Path(), "/opt/qorweb", stayed));
  // Dot-files go; a dot-folder is not entered, so it and its parents stay.
  EXPECT_EQ(ListTree(root.Path() + "opt/"),
            (std::vector<std::string>{"qorweb/", "qorweb/keep/", "qorweb/keep/.hidden/", "qorweb/keep/.hidden/file"}));
  EXPECT_EQ(stayed, (std::vector<std::string>{web + "keep", web.substr(0, web.size() - 1)}));
  EXPECT_EQ(ReadAll(outside.Path() + "target/file"), "outside");

  // A missing tree is nothing to do.
  stayed.clear();
  EXPECT_TRUE(DeleteDirTree(root.Path(), "/opt/none", stayed));
  EXPECT_TRUE(stayed.empty());
}

TEST(DeleteDirTree, AFolderSetupFoundIsEmptiedAndStays) {
  TempRoot root;
  const std::string prog = root.Path() + "srv/qor/";
  PutFile(prog + "QorMonitor", "x", 0755);
  PutFile(prog + ".settings", "x");
  PutFile(prog + "help/index.html", "x");
  std::vector<std::string> stayed;
  ASSERT_TRUE(DeleteFilesInDir(root.Path(), "/srv/qor", stayed, FolderItself::Keep));
  EXPECT_EQ(ListTree(prog), (std::vector<std::string>{"help/", "help/index.html"}));
  ASSERT_TRUE(DeleteDirTree(root.Path(), "/srv/qor", stayed, FolderItself::Keep));
  EXPECT_TRUE(stayed.empty()) << testing::PrintToString(stayed);
  EXPECT_TRUE(Exists(prog));
  EXPECT_TRUE(ListTree(prog).empty());
}

TEST(DeleteDirTree, RefusesProtectedFoldersTheRootAndLinkedFolders) {
  TempRoot root, outside;
  PutFile(root.Path() + "opt/keep", "x");
  PutFile(root.Path() + "srv/data/keep", "x");
  PutFile(outside.Path() + "victim", "outside");
  ASSERT_EQ(::symlink(outside.Path().c_str(), (root.Path() + "opt/linkweb").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Path().c_str(), (root.Path() + "linkparent").c_str()), 0);
  const char* home = std::getenv("HOME");
  const std::string refused[] = {"/", "", "relative/path", "/opt", "/usr", "/var", "/etc", "/tmp", "//",
                                 "/opt/../etc", "/opt/./x", "/opt/linkweb", "/linkparent/victim",
                                 home && *home ? std::string(home) : std::string("/root")};
  for (const auto& target : refused) {
    SCOPED_TRACE(target);
    std::vector<std::string> stayed;
    EXPECT_FALSE(DeleteDirTree(root.Path(), target, stayed));
    EXPECT_FALSE(DeleteFilesInDir(root.Path(), target, stayed));
  }
  EXPECT_TRUE(Exists(root.Path() + "opt/keep"));
  EXPECT_TRUE(Exists(root.Path() + "srv/data/keep"));
  EXPECT_EQ(ReadAll(outside.Path() + "victim"), "outside");
}

TEST(DeleteFilesInDir, RemovesPlainFilesAndLinksButNotSubfolders) {
  TempRoot root, outside;
  const std::string prog = root.Path() + "opt/qormonitor/";
  PutFile(prog + "QorMonitor", "x", 0755);
  PutFile(prog + "config.txt", "x", 0444);
  PutFile(prog + "help/index.html", "x");
  PutFile(outside.Path() + "file", "outside");
  ASSERT_EQ(::symlink((outside.Path() + "file").c_str(), (prog + "link").c_str()), 0);
  std::vector<std::string> stayed;
  ASSERT_TRUE(DeleteFilesInDir(root.Path(), "/opt/qormonitor/", stayed));
  EXPECT_TRUE(stayed.empty());
  EXPECT_EQ(ListTree(prog), (std::vector<std::string>{"help/", "help/index.html"}));
  EXPECT_EQ(ReadAll(outside.Path() + "file"), "outside");
}

TEST(IsProtectedFolder, RefusesSystemFoldersWhatIsBelowTheSystemTreesAndUsersHomes) {
  const char* home = std::getenv("HOME");
  TempRoot sysroot;
  PutFile(sysroot.Path() + "etc/passwd",
          "root:x:0:0:root:/root:/bin/bash\n"
          "mysql:x:101:101:MariaDB Server:/nonexistent:/bin/false\n"
          "alice:x:1000:1000:Alice,,,:/home/alice:/bin/bash\n"
          "svc:x:1001:1001::/srv/svc/:/usr/sbin/nologin\n"
          "broken line without fields\n");
  struct Case {
    int line;
    std::string path;
    bool protectedFolder;
  } cases[] = {
      {__LINE__, "/", true},          {__LINE__, "/bin", true},       {__LINE__, "/boot", true},
      {__LINE__, "/dev", true},       {__LINE__, "/etc/", true},      {__LINE__, "/home", true},
      {__LINE__, "/lib", true},       {__LINE__, "/lib64", true},     {__LINE__, "/media", true},
      {__LINE__, "/mnt", true},       {__LINE__, "/opt", true},       {__LINE__, "/proc", true},
      {__LINE__, "/root", true},      {__LINE__, "/run", true},       {__LINE__, "/sbin", true},
      {__LINE__, "/srv", true},       {__LINE__, "/sys", true},       {__LINE__, "/usr", true},
      {__LINE__, "/var", true},       {__LINE__, "/tmp", true},       {__LINE__, "//usr//", true},
      {__LINE__, "/opt/../usr/x", true},                              {__LINE__, "opt/qormonitor", true},
      {__LINE__, home && *home ? home : "/root", true},
      // Below the system's trees.
      {__LINE__, "/usr/bin", true},   {__LINE__, "/usr/local/qor", true}, {__LINE__, "/etc/ssh", true},
      {__LINE__, "/boot/grub", true}, {__LINE__, "/bin/x", true},     {__LINE__, "/sbin/x", true},
      {__LINE__, "/lib32/x", true},   {__LINE__, "/libx32", true},    {__LINE__, "/proc/1", true},
      {__LINE__, "/sys/class", true}, {__LINE__, "/dev/shm", true},   {__LINE__, "/run/qor", true},
      {__LINE__, "/var/lib/mysql", true},                             {__LINE__, "/var/log/qor", true},
      {__LINE__, "/root/qor", true},  {__LINE__, "/var/cache", true}, {__LINE__, "/var/www", true},
      // The users' homes themselves, from the root's passwd; what is inside them may be chosen.
      {__LINE__, "/home/alice", true},                                {__LINE__, "/srv/svc", true},
      {__LINE__, "/nonexistent", true},                               {__LINE__, "/home/alice/qor", false},
      {__LINE__, "/opt/qormonitor", false},                           {__LINE__, "/opt/Qor 计费 %1", false},
      {__LINE__, "/srv/qorweb", false},                               {__LINE__, "/var/www/qor", false},
      {__LINE__, "/var/cache/qor", false},                            {__LINE__, "/home/bob", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsProtectedFolder(c.path, sysroot.Path()), c.protectedFolder) << c.path;
  }
}

}  // namespace
}  // namespace qor::setup
