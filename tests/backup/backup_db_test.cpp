// Backup and restore against the test server: the round trip compared with the stock dump tool, the
// template file against the schema, failed backups that keep the old file, and the restore's filter.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backup_core.h"
#include "backup/backup_templates.h"
#include "tests/backup/backup_fixture.h"
#include "console/database/mysql_store.h"
#include "tests/database/store_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/small_disk.h"

namespace qor::test {
namespace {

const std::vector<std::string> QUEUE_TABLES = {"login", "logout", "contact", "addusertime", "refresh"};

// Rows in every templated table but usersocket, with the values that are hard to carry: quotes,
// backslashes, line ends, NUL, ^Z, "%s", "%", gb2312 text, empty texts, NULLs, and a userlog site
// whose escaped line passes 65,535 bytes.
const char* const FILL_SQL = R"SQL(
set @odd = char(39,92,13,10,0,26,34);
insert into users values(@odd, 'alice', '%s', '%', 1, 'y', null), (unhex('C4E3BAC3'), '', null, 'a', null, null, 3);
insert into batusers values('card1', concat('p', @odd), 'n'), ('card2', '', null);
insert into history values('192.168.0.9', 'u1', '1', '2026-01-01 10:00:00', null, 60, 1024, 55, 1000, 90, '0', '00-11-22-33-44-55'),
  (null, @odd, null, null, null, null, null, null, null, null, null, null),
  ('192.168.0.9', 'u2', '1', '2026-01-01 10:00:00', '2026-01-01 11:00:00', 3600, 0, 3600, 0, 100, '0', null);
update history set sessionkey = md5(userid) where userid in ('u1', 'u2');
insert into specialtime values(1, 2, 3, 50, 'y'), (null, null, null, null, null);
insert into useracl1 values('u1', '1', '0', '1', '0', '1', '0', '1', '0', '1', '0', '1', '0', null);
insert into useracl2 values('u1', 'www.example.com', '1'), ('u1', '%s%s', null);
insert into useracl3 values('u1', 8080), ('u2', null);
insert into userband values('alice', 512, 128);
insert into bandlist values(1, 2048), (2, null);
insert into userlog values(1, 'u1', '2026-01-01 10:00:00', '2026-01-01 11:00:00', '192.168.0.9', repeat('''', 40960), '80', 'tcp'),
  (2, 'u2', null, null, null, concat(unhex('D6D0CEC4'), @odd, '\\'), null, null);
insert into freemac values('00-11-22-33-44-55', unhex('B2E2CAD4'));
insert into forbidmac values('66-77-88-99-aa-bb', '');
insert into freeip values('192.168.0.50', 'printer', 100, null);
)SQL";

std::vector<std::string> TemplatedTables() {
  std::vector<std::string> tables;
  for (const BackupTemplate& t : ParseBackupTemplates(ReadFileBytes(BackupTemplatePath()))) {
    if (std::find(tables.begin(), tables.end(), t.table) == tables.end()) tables.push_back(t.table);
  }
  return tables;
}

// The history rows with their keys, sorted.
std::string HistoryKeys(const TestDatabase& db) {
  std::string out;
  EXPECT_TRUE(RunClient(db.Env(), db.Name(),
                        "select concat_ws('|', userid, ifnull(sessionkey, '-')) from history order by 1", &out));
  return out;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using BackupRoundTrip = BackupTest;

TEST_F(BackupRoundTrip, RestoredDatabaseDumpsLikeTheOriginalAndTheFileIsPlainSql) {
  Client(*a_, FILL_SQL);
  const std::string file = home_.File("qordb.bak");
  const BackupOutcome backup = BackupDatabase(home_.Path(), file);
  ASSERT_TRUE(backup.ok) << backup.message;
  EXPECT_EQ(backup.message, "成功备份数据!");
  EXPECT_EQ(backup.tables, 14u);
  EXPECT_EQ(ModeOf(file), 0600u);

  auto b = NewDatabase("bkb");
  PointAt(*b);
  const RestoreOutcome restore = RestoreDatabase(home_.Path(), file);
  EXPECT_TRUE(restore.ok) << restore.message;
  EXPECT_EQ(restore.message, "恢复数据完成!");
  EXPECT_EQ(restore.run, backup.rows);

  const std::vector<std::string> tables = TemplatedTables();
  const std::string dumpA = SortedDump(*a_, tables);
  EXPECT_NE(dumpA.find("INSERT INTO `userlog`"), std::string::npos);
  EXPECT_EQ(dumpA.find("INSERT INTO `usersocket`"), std::string::npos);
  EXPECT_EQ(SortedDump(*b, tables), dumpA);
  // Every row keeps its key, the invisible column "select *" leaves out; a row without one stays so.
  const std::string keys = HistoryKeys(*a_);
  EXPECT_NE(keys.find("u1|" + a_->Scalar("select md5('u1')")), std::string::npos) << keys;
  EXPECT_NE(keys.find("u2|" + a_->Scalar("select md5('u2')")), std::string::npos) << keys;
  EXPECT_NE(keys.find("|-"), std::string::npos) << keys;
  EXPECT_EQ(HistoryKeys(*b), keys);
  for (const std::string& t : tables) {
    const std::string sql = "checksum table `" + t + "`";
    // The checksum's first column is the qualified table name; compare the sums.
    std::string outA, outB;
    ASSERT_TRUE(RunClient(a_->Env(), a_->Name(), sql, &outA));
    ASSERT_TRUE(RunClient(b->Env(), b->Name(), sql, &outB));
    EXPECT_EQ(outA.substr(outA.find('\t')), outB.substr(outB.find('\t'))) << t;
  }

  // The stock client reads the file as plain SQL once each line ends its statement.
  auto c = NewDatabase("bkc");
  const TestDbEnv& env = c->Env();
  std::string output;
  EXPECT_EQ(RunShell("sed 's/\\r$/;/' '" + file + "' | mariadb --no-defaults -h " + env.host + " -P " +
                         std::to_string(env.port) + " -u " + env.user + " --default-character-set=gb2312 " +
                         c->Name() + " 2>&1",
                     &output),
            0)
      << output;
  EXPECT_EQ(SortedDump(*c, tables), dumpA);
  EXPECT_EQ(HistoryKeys(*c), keys);
}

// A backup written before history rows carried their key still restores whole: its rows come back
// without a key (a session's end then finds them by address and start).
TEST_F(BackupRoundTrip, BackupFromBeforeTheKeyStillRestores) {
  const std::string file = home_.File("old.bak");
  home_.Write("old.bak",
              "insert into users values('u1','alice','pw','a','0','y',NULL)\r\n"
              "insert into history values('192.168.0.9','u1','1','2026-01-01 10:00:00','2026-01-01 11:00:00','3600',"
              "'100','3600','100','100','0','00-11-22-33-44-55')\r\n"
              "insert into history values('192.168.0.9','u1','1','2026-01-01 12:00:00',NULL,'60','1','60','1','100',"
              "'0',NULL)\r\n");
  const RestoreOutcome restore = RestoreDatabase(home_.Path(), file);
  EXPECT_TRUE(restore.ok) << restore.message;
  EXPECT_EQ(restore.run, 3u);
  EXPECT_EQ(a_->Scalar("select concat_ws('|', count(*), sum(usetime), count(sessionkey)) from history"), "2|3660|0");
  // Backed up again, the rows are written once, in the form that carries the key.
  ASSERT_TRUE(a_->Exec("update history set sessionkey = md5(starttime)"));
  const std::string again = home_.File("new.bak");
  const BackupOutcome backup = BackupDatabase(home_.Path(), again);
  ASSERT_TRUE(backup.ok) << backup.message;
  EXPECT_EQ(backup.rows, 3u);
  const std::string bytes = ReadFileBytes(again);
  EXPECT_NE(bytes.find("insert into history(ipaddr,"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("insert into history values"), std::string::npos) << bytes;
  auto b = NewDatabase("bkb");
  PointAt(*b);
  EXPECT_TRUE(RestoreDatabase(home_.Path(), again).ok);
  EXPECT_EQ(HistoryKeys(*b), HistoryKeys(*a_));
}

// A database the update script has not reached yet has no key column: the current template cannot
// read its history, and the table's template of earlier backups writes it instead. Its lines restore
// into a database with the key, without keys.
TEST_F(BackupRoundTrip, DatabaseWithoutTheKeyIsBackedUpInTheEarlierForm) {
  ASSERT_TRUE(a_->Exec("alter table history drop column sessionkey")) << a_->Error();
  ASSERT_TRUE(a_->Exec("insert into history values"
                       "('192.168.0.9','u1','1','2026-01-01 10:00:00',null,60,1,60,1,100,'0','00-11-22-33-44-55'),"
                       "('192.168.0.9','u2','1','2026-01-01 10:00:00','2026-01-01 11:00:00',3600,0,3600,0,100,'0',null)"))
      << a_->Error();
  const std::string file = home_.File("nokey.bak");
  const BackupOutcome backup = BackupDatabase(home_.Path(), file);
  ASSERT_TRUE(backup.ok) << backup.message;
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(bytes.find("insert into history(ipaddr,"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("insert into history values('192.168.0.9','u2',"), std::string::npos) << bytes;
  EXPECT_EQ(backup.tables, TemplatedTables().size());
  auto b = NewDatabase("bkb");
  PointAt(*b);
  const RestoreOutcome restore = RestoreDatabase(home_.Path(), file);
  EXPECT_TRUE(restore.ok) << restore.message;
  EXPECT_EQ(b->Scalar("select concat_ws('|', count(*), sum(usetime), count(sessionkey)) from history"), "2|3660|0");
}

TEST_F(BackupRoundTrip, NullStaysNullAndEmptyStaysEmpty) {
  Client(*a_,
         "create table t(id int primary key, n int null, d datetime null, s varchar(20) null, e varchar(20) not null);"
         "insert into t values(1, null, null, null, ''), (2, 0, '2026-02-03 04:05:06', '', 'x');");
  home_.Write("qorbackup.sql", "insert into t values('%s','%s','%s','%s','%s')\r\n");
  const std::string file = home_.File("t.bak");
  ASSERT_TRUE(BackupDatabase(home_.Path(), file).ok);
  EXPECT_EQ(ReadFileBytes(file),
            "insert into t values('1',NULL,NULL,NULL,'')\r\n"
            "insert into t values('2','0','2026-02-03 04:05:06','','x')\r\n");
  Client(*a_, "delete from t;");
  const RestoreOutcome restore = RestoreDatabase(home_.Path(), file);
  EXPECT_TRUE(restore.ok) << restore.message;
  EXPECT_EQ(a_->Scalar("select concat_ws('|', id, isnull(n), isnull(d), isnull(s), s = '', e = '') from t where id = 1"),
            "1|1|1|1|1");
  EXPECT_EQ(a_->Scalar("select concat_ws('|', n, d, s = '', e) from t where id = 2"), "0|2026-02-03 04:05:06|1|x");
}

TEST_F(BackupTest, TemplateFileAgreesWithTheSchema) {
  const std::string bytes = ReadFileBytes(BackupTemplatePath());
  ASSERT_FALSE(bytes.empty());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    EXPECT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a line without CR LF at byte " << at;
  }
  std::set<std::string> templated;
  for (const BackupTemplate& t : ParseBackupTemplates(bytes)) {
    EXPECT_TRUE(t.valid) << t.table;
    const std::string where = " from information_schema.columns where table_schema = '" + a_->Name() +
                              "' and table_name = '" + t.table + "'";
    const bool first = templated.insert(t.table).second;
    if (first) {
      // The template the backup writes takes every column, an invisible one (the console's key of a
      // history row) named, since "select *" leaves it out.
      const std::string all = a_->Scalar("select group_concat(column_name order by ordinal_position)" + where);
      const std::string invisible = a_->Scalar("select count(*)" + where + " and extra like '%INVISIBLE%'");
      std::string named;
      for (const std::string& c : t.columns) named += (named.empty() ? "" : ",") + c;
      if (!t.columns.empty() || invisible != "0") EXPECT_EQ(named, all) << t.table;
      EXPECT_EQ(t.Placeholders(), static_cast<std::size_t>(std::count(all.begin(), all.end(), ',') + 1)) << t.table;
    } else {
      // A later template of the table reads the lines of older backups: those of "select *".
      EXPECT_TRUE(t.columns.empty()) << t.table;
      EXPECT_EQ(a_->Scalar("select count(*)" + where + " and extra not like '%INVISIBLE%'"),
                std::to_string(t.Placeholders()))
          << t.table;
    }
  }
  std::string tables;
  ASSERT_TRUE(RunClient(a_->Env(), a_->Name(),
                        "select table_name from information_schema.tables where table_schema = database()", &tables));
  std::istringstream in(tables);
  std::set<std::string> created;
  for (std::string t; std::getline(in, t);) created.insert(t);
  for (const std::string& t : created) {
    const bool queue = std::find(QUEUE_TABLES.begin(), QUEUE_TABLES.end(), t) != QUEUE_TABLES.end();
    EXPECT_EQ(templated.count(t), queue ? 0u : 1u) << t;
  }
  for (const std::string& t : templated) EXPECT_EQ(created.count(t), 1u) << t;
}

// A backup run in a child whose files may not grow past a few kilobytes: its message, or what went
// wrong with the child.
std::string BackupInSmallFileLimit(const std::string& folder, const std::string& target) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const BackupOutcome outcome = BackupDatabase(folder, target);
    const bool written = ::write(pipeFds[1], outcome.message.data(), outcome.message.size()) ==
                         static_cast<ssize_t>(outcome.message.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? message : "child " + std::to_string(status);
}

// Sessions saved by the console, the database backed up and restored while they run: each session's
// end reaches its own row. A backup of the current template kept every key; one written before the
// key (the history template without its column list) lost them, and each end then says so.
TEST_F(BackupTest, SavedSessionsEndOnTheirRowsAfterARestore) {
  const std::string current = ReadFileBytes(BackupTemplatePath());
  std::string beforeKey;
  for (const BackupTemplate& t : ParseBackupTemplates(current)) {
    if (t.table == "history" && !t.columns.empty()) continue;
    std::string line = t.segments[0];
    for (std::size_t i = 1; i < t.segments.size(); ++i) line += "'%s'" + t.segments[i];
    beforeKey += line + "\r\n";
  }
  ASSERT_NE(beforeKey.find("insert into history values("), std::string::npos);
  struct Case {
    int line;
    std::string templates;  // the template file the backup was written with
    int told;               // lines in dberror.txt afterwards
  } cases[] = {
      {__LINE__, current, 0},
      {__LINE__, beforeKey, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Client(*a_, "delete from history");
    home_.Write("dberror.txt", "");
    FakeClock clock;
    RecordingSleeper sleeper;
    CMySqlStore store(clock, sleeper);
    store.SetDirectory(home_.Path());
    const TestDbEnv& env = a_->Env();
    store.SetConnection(env.host, std::to_string(env.port), env.user, env.password, a_->Name(), 0, 0, 1, 0);
    ASSERT_EQ(store.Connect(), 1) << home_.Read("dberror.txt");
    // Two stations, and two users of one station who logged in in the same second.
    const std::vector<std::pair<std::string, std::string>> sessions = {
        {"10.0.0.1", "u1"}, {"10.0.0.2", "u2"}, {"10.0.0.3", "u3"}, {"10.0.0.3", "u4"}};
    std::vector<CSessionRecord> records(sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      records[i].userId = sessions[i].second;
      records[i].userType = "1";
      records[i].loginTime = clock.now;
    }
    clock.Advance(700);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      ASSERT_EQ(store.InsertHistory(sessions[i].first, records[i], 700, 70), 1);
    }
    home_.Write("qorbackup.sql", c.templates);
    const std::string file = home_.File("running.bak");
    ASSERT_TRUE(BackupDatabase(home_.Path(), file).ok);
    home_.Write("qorbackup.sql", current);
    Client(*a_, "delete from history");
    const RestoreOutcome restore = RestoreDatabase(home_.Path(), file);
    ASSERT_TRUE(restore.ok) << restore.message;
    clock.Advance(4700);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      ASSERT_EQ(store.UpdateHistory(sessions[i].first, records[i], clock.now, 5400, 540 + i), 1);
    }
    std::string expected;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      expected += sessions[i].first + "|" + sessions[i].second + "|5400|" + std::to_string(540 + i) + "|" +
                  records[i].historyKey + "\n";
    }
    std::string rows;
    ASSERT_TRUE(RunClient(env, a_->Name(),
                          "select concat_ws('|',ipaddr,userid,usetime,datalength,sessionkey) from history order by "
                          "ipaddr,userid",
                          &rows));
    EXPECT_EQ(rows, expected);
    const std::string log = home_.Read("dberror.txt");
    EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), c.told) << log;
  }
}

TEST_F(BackupTest, FailedBackupKeepsTheOldFileAndLeavesNoTemporaryFile) {
  Client(*a_, FILL_SQL);
  const std::string oldBytes = "the previous backup\r\n";
  struct Case {
    const char* name;
    std::string expected;
  };
  // Each failure says why: the server's words naming the table, the system's reason for the write.
  const Case cases[] = {
      {"closed port", "不能连接数据库!"},
      {"dropped table", "备份数据失败!\nfreemac：Table '"},
      {"writes failing", std::string("备份数据失败!\n写入备份文件出错：") + std::strerror(EFBIG)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome out;
    const std::string target = out.File("qordb.bak");
    out.Write("qordb.bak", oldBytes);
    ::chmod(target.c_str(), 0644);
    std::string message;
    if (std::string(c.name) == "closed port") {
      PointAt(*a_, "1");
      message = BackupDatabase(home_.Path(), target).message;
      PointAt(*a_);
    } else if (std::string(c.name) == "dropped table") {
      auto d = NewDatabase("bkd");
      Client(*d, "drop table freemac;");
      PointAt(*d);
      message = BackupDatabase(home_.Path(), target).message;
      EXPECT_NE(message.find(d->Name() + ".freemac' doesn't exist"), std::string::npos) << message;
      PointAt(*a_);
    } else {
      message = BackupInSmallFileLimit(home_.Path(), target);
    }
    EXPECT_EQ(message.substr(0, c.expected.size()), c.expected) << message;
    EXPECT_EQ(out.Read("qordb.bak"), oldBytes);
    EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"qordb.bak"});
    EXPECT_EQ(ModeOf(target), 0644u);
  }

  // A successful backup over the same kind of file leaves it readable by its owner alone.
  TempHome out;
  out.Write("qordb.bak", oldBytes);
  ::chmod(out.File("qordb.bak").c_str(), 0644);
  ASSERT_TRUE(BackupDatabase(home_.Path(), out.File("qordb.bak")).ok);
  EXPECT_EQ(ModeOf(out.File("qordb.bak")), 0600u);
  EXPECT_NE(out.Read("qordb.bak"), oldBytes);
}

// A backup onto a disk that fills up fails with the system's reason and keeps the previous backup.
TEST_F(BackupTest, ABackupOntoAFullDiskSaysWhyAndKeepsTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  Client(*a_, FILL_SQL);
  TempHome out;
  SmallDisk disk(out.Path() + "disk");
  ASSERT_TRUE(disk.Mounted());
  const std::string target = out.Path() + "disk/qordb.bak";
  const std::string oldBytes = "the previous backup\r\n";
  std::ofstream(target, std::ios::binary) << oldBytes;
  disk.Fill();
  const BackupOutcome full = BackupDatabase(home_.Path(), target);
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.message, std::string("备份数据失败!\n写入备份文件出错：") + std::strerror(ENOSPC));
  EXPECT_EQ(ReadFileBytes(target), oldBytes);
  EXPECT_EQ(FilesIn(out.Path() + "disk"), (std::vector<std::string>{"filler", "qordb.bak"}));
  disk.Free();
  ASSERT_TRUE(BackupDatabase(home_.Path(), target).ok);
}

TEST_F(BackupTest, TemplateFileWithoutTemplatesKeepsTheOldBackupAndLfOnlyReadsLikeCrLf) {
  Client(*a_, FILL_SQL);
  TempHome out;
  const std::string target = out.File("qordb.bak");
  ASSERT_TRUE(BackupDatabase(home_.Path(), target).ok);
  const std::string earlier = out.Read("qordb.bak");
  ASSERT_GT(earlier.size(), 40960u);

  std::string lfOnly = ReadFileBytes(BackupTemplatePath());
  lfOnly.erase(std::remove(lfOnly.begin(), lfOnly.end(), '\r'), lfOnly.end());
  const struct {
    int line;
    std::string templates;
    bool ok;
  } cases[] = {
      {__LINE__, "", false},
      {__LINE__, "-- no template here\r\n\r\n", false},
      // A line is a template only with its end; CR alone ends nothing.
      {__LINE__, "insert into users values('%s','%s','%s','%s','%s','%s','%s')", false},
      {__LINE__, "insert into users values('%s','%s','%s','%s','%s','%s','%s')\r", false},
      // LF alone ends a line like CR LF: the same templates, the same backup.
      {__LINE__, lfOnly, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    home_.Write("qorbackup.sql", c.templates);
    const std::string previous = out.Read("qordb.bak");
    const BackupOutcome b = BackupDatabase(home_.Path(), target);
    EXPECT_EQ(b.ok, c.ok) << b.message;
    if (c.ok) {
      EXPECT_EQ(b.message, "成功备份数据!");
      EXPECT_EQ(b.tables, 14u);
      EXPECT_TRUE(out.Read("qordb.bak") == earlier) << "not the backup the CR LF templates give";
    } else {
      EXPECT_EQ(b.message, "备份数据失败!\n数据备份配置文件(qorbackup.sql)中没有任何数据表模板");
      EXPECT_TRUE(out.Read("qordb.bak") == previous) << "the earlier backup changed";
    }
    EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"qordb.bak"});
  }

  // The restore reads the LF-only file's templates too.
  home_.Write("qorbackup.sql", lfOnly);
  auto b = NewDatabase("bkl");
  PointAt(*b);
  const RestoreOutcome r = RestoreDatabase(home_.Path(), target);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(SortedDump(*b, TemplatedTables()), SortedDump(*a_, TemplatedTables()));
}

// The backup writes no line the restore would skip: the longest line it may write restores on a
// server with the default largest packet; a longer one fails the backup and keeps the old file.
TEST_F(BackupTest, RowLinesStopAtTheRestoresLimit) {
  home_.Write("qorbackup.sql", "insert into userlog values('%s','%s','%s','%s','%s','%s','%s','%s')\r\n");
  const std::string head = "insert into userlog values('1','u1',NULL,NULL,NULL,'", tail = "',NULL,NULL)";
  const std::size_t longest = RESTORE_MAX_LINE_BYTES - head.size() - tail.size();
  Client(*a_, "insert into userlog values(1, 'u1', null, null, null, repeat('x', " + std::to_string(longest) +
                  "), null, null);");
  TempHome out;
  const std::string target = out.File("qordb.bak");
  const BackupOutcome good = BackupDatabase(home_.Path(), target);
  ASSERT_TRUE(good.ok) << good.message;
  const std::string earlier = out.Read("qordb.bak");
  EXPECT_EQ(earlier.size(), RESTORE_MAX_LINE_BYTES + 2);

  auto b = NewDatabase("bkr");
  PointAt(*b);
  const RestoreOutcome r = RestoreDatabase(home_.Path(), target);
  EXPECT_TRUE(r.ok) << r.message.substr(0, 300);
  EXPECT_EQ(b->Scalar("select length(site) from userlog"), std::to_string(longest));
  PointAt(*a_);

  const struct {
    int line;
    std::string site;    // SQL giving the row's site
    std::size_t length;  // the line it would give
  } cases[] = {
      {__LINE__, "repeat('x', " + std::to_string(longest + 1) + ")", RESTORE_MAX_LINE_BYTES + 1},
      // Escaping doubles every quote: 9 MB of them pass the limit.
      {__LINE__, "repeat('''', 9000000)", head.size() + 18000000 + tail.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Client(*a_, "update userlog set site = " + c.site + ";");
    const BackupOutcome failed = BackupDatabase(home_.Path(), target);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "备份数据失败!\nuserlog表第1行写成备份行有" + std::to_string(c.length) +
                                  "字节，超过恢复时每行" + std::to_string(RESTORE_MAX_LINE_BYTES) + "字节的上限");
    EXPECT_TRUE(out.Read("qordb.bak") == earlier) << "the earlier backup changed";
    EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"qordb.bak"});
  }
}

TEST_F(BackupTest, OperatorAndFileMistakesGetTheirMessages) {
  TempHome out;
  // With the system's reason.
  EXPECT_EQ(BackupDatabase(home_.Path(), out.Path()).message, "不能打开备份目标文件!\nFilename refers to a directory");
  EXPECT_EQ(BackupDatabase(home_.Path(), out.Path() + "no/such/folder/x.bak").message,
            std::string("不能打开备份目标文件!\n") + std::strerror(ENOENT));
  EXPECT_EQ(RestoreDatabase(home_.Path(), out.File("vanished.bak")).message, "不能打开数据文件!");
  EXPECT_EQ(RestoreDatabase(home_.Path(), out.Path()).message, "不能打开数据文件!");

  TempHome bare;
  EXPECT_EQ(BackupDatabase(bare.Path(), out.File("x.bak")).message, "不能读取数据库属性配置文件(dbconfig.txt)!");
  EXPECT_EQ(RestoreDatabase(bare.Path(), out.File("x.bak")).message, "不能读取数据库属性配置文件(dbconfig.txt)!");
  bare.Write("dbconfig.txt", home_.Read("dbconfig.txt"));
  EXPECT_EQ(BackupDatabase(bare.Path(), out.File("x.bak")).message, "不能读取数据备份配置文件(qorbackup.sql)!");
  bare.Write("qorbackup.sql", std::string(1024 * 1024 + 1, '-'));
  EXPECT_EQ(RestoreDatabase(bare.Path(), out.File("x.bak")).message, "不能读取数据备份配置文件(qorbackup.sql)!");
  EXPECT_FALSE(out.Exists("x.bak"));
}

// A restore goes into a freshly installed database only: when a table the file's lines go into holds
// a row (the live database itself, a key-less table such as history, the file's last table), nothing
// is written and every such table is named. A table the file has no line for does not count.
TEST_F(BackupTest, RestoreOverRowsIsRefusedNamingTheTablesAndWritesNothing) {
  Client(*a_, FILL_SQL);
  const std::string file = home_.File("qordb.bak");
  ASSERT_TRUE(BackupDatabase(home_.Path(), file).ok);
  const std::string fileTables = "users、batusers、history、specialtime、useracl1、useracl2、useracl3、userband、"
                                 "bandlist、userlog、freemac、forbidmac、freeip";
  const std::string refused = "数据恢复只能用于刚安装的新系统！以下数据表中已有数据，没有恢复任何数据：\n";
  const struct {
    int line;
    bool live;          // restore over the backed-up database itself
    std::string rows;   // else SQL run on a freshly installed database first
    std::string named;  // the tables the refusal names; empty: the restore runs
  } cases[] = {
      {__LINE__, true, "", fileTables},
      {__LINE__, false,
       "insert into history values('10.0.0.1','u9','1','2026-02-01 10:00:00',null,60,1,60,1,100,'0',null);",
       "history"},
      {__LINE__, false,
       "insert into freeip values('10.0.0.9','gate',0,0); insert into users values('u9','bob','pw','1',0,'1',0);",
       "users、freeip"},
      {__LINE__, false, "insert into usersocket values('bob', 7);", ""},
      {__LINE__, false, "", ""},
  };
  const std::vector<std::string> tables = TemplatedTables();
  const std::string original = SortedDump(*a_, tables);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::unique_ptr<TestDatabase> fresh;
    TestDatabase* target = a_.get();
    if (!c.live) {
      fresh = NewDatabase("bkf");
      target = fresh.get();
      if (!c.rows.empty()) Client(*target, c.rows);
      PointAt(*target);
    }
    const std::string before = SortedDump(*target, tables);
    const RestoreOutcome r = RestoreDatabase(home_.Path(), file);
    if (c.named.empty()) {
      EXPECT_TRUE(r.ok) << r.message;
      EXPECT_TRUE(r.tablesWithRows.empty());
      std::vector<std::string> others = tables;
      others.erase(std::remove(others.begin(), others.end(), "usersocket"), others.end());
      EXPECT_EQ(SortedDump(*target, others), original);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, refused + c.named);
      EXPECT_EQ(r.run + r.refused, 0u);
      EXPECT_EQ(SortedDump(*target, tables), before);
    }
    PointAt(*a_);
  }
  EXPECT_EQ(SortedDump(*a_, tables), original);
}

// A file the backup cannot have written (a line of no template, one too long, a last line without
// its end) restores nothing and names its first such line: a part of it would leave rows that keep
// the whole file out. A file of template lines runs them all, counting those the server refuses.
TEST_F(BackupTest, ADamagedFileRestoresNothingAndNamesItsFirstBadLine) {
  const std::string u1 = "insert into users values('u1','alice','pw','1','0','1','0')\r\n";
  std::string rest;
  rest += "insert into users values('u2','o\\'brien','back\\\\slash','1',NULL,'1','0')\r\n";  // 2
  rest += "insert into userlog values('1','u1',NULL,NULL,NULL,'" + std::string(200 * 1024, 'x') +
          "',NULL,NULL)\r\n";                                                              // 3
  rest += "insert into userlog values('1','u2',NULL,NULL,NULL,'dup',NULL,NULL)\r\n";         // 4 refused
  rest += "insert into users values('u3','c','pw','1','0','1','0')\r\n";                     // 5
  rest += "insert into users values('u4','d','pw','1','0','1','0')\n";                       // 6 (LF only)
  const std::string u5 = "insert into users values('u5','e','pw','1','0','1','0')";
  std::string unmatched;
  unmatched += "delete from users\r\n";
  unmatched += "insert into users values('u1','alice','pw','1','0','1','0');drop table users\r\n";
  unmatched += "insert into users values('u9','x','pw','1','0','1')\r\n";
  unmatched += "insert into login values('1.2.3.4','u1','1','0','0','n','x','y','z')\r\n";
  unmatched += "insert into users select * from users\r\n";
  unmatched += "-- insert into users values('u8','a','b','1','0','1','0')\r\n";
  const std::string head = "insert into users values('u7','", tail = "','pw','1','0','1','0')";
  const std::string huge = head + std::string(RESTORE_MAX_LINE_BYTES + 1 - head.size() - tail.size(), 'y') + tail;
  ASSERT_EQ(huge.size(), RESTORE_MAX_LINE_BYTES + 1);
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xff);

  const std::string damaged = "数据文件不完整或已损坏，没有恢复任何数据！\n";
  const struct {
    int line;
    std::string data;
    std::string named;  // the message's second line
  } cases[] = {
      {__LINE__, u1 + "delete from users\r\n" + rest, "第2行：格式不符"},
      {__LINE__, u1 + unmatched + rest, "第2行：格式不符（共6行有误）"},
      {__LINE__, u1 + rest + huge + "\r\n", "第7行：行过长"},
      // Cut inside a line, and between its CR and LF.
      {__LINE__, u1 + rest + u5, "第7行：最后一行不完整"},
      {__LINE__, u1 + rest + u5 + "\r", "第7行：最后一行不完整"},
      {__LINE__, u1 + rest.substr(0, 60), "第2行：最后一行不完整"},
      {__LINE__, u1 + unmatched + rest + huge + "\r\n" + u5, "第2行：格式不符（共8行有误）"},
      {__LINE__, junk, "第1行：格式不符（共"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    home_.Write("data.bak", c.data);
    const RestoreOutcome r = RestoreDatabase(home_.Path(), home_.File("data.bak"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.substr(0, damaged.size() + c.named.size()), damaged + c.named) << r.message;
    EXPECT_EQ(r.run + r.refused, 0u);
    EXPECT_EQ(a_->Scalar("select count(*) from users"), "0");
  }
  EXPECT_EQ(a_->Scalar("select count(*) from information_schema.tables where table_schema = database()"), "19");

  home_.Write("data.bak", u1 + rest);
  const RestoreOutcome r = RestoreDatabase(home_.Path(), home_.File("data.bak"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.run, 5u);
  EXPECT_EQ(r.refused, 1u);
  EXPECT_EQ(r.firstFailureLine, 4u);
  // A refusal: its line and the server's own words.
  EXPECT_EQ(r.message.rfind("恢复数据完成，但有数据未能恢复！\n成功5行，数据库拒绝1行，格式不符0行，过长或不完整0行。\n第4行：", 0), 0u)
      << r.message;
  EXPECT_NE(r.message.find("Duplicate"), std::string::npos) << r.message;
  EXPECT_EQ(a_->Scalar("select group_concat(userid order by userid) from users"), "u1,u2,u3,u4");
  EXPECT_EQ(a_->Scalar("select loginname from users where userid = 'u2'"), "o'brien");
  EXPECT_EQ(a_->Scalar("select password from users where userid = 'u2'"), "back\\slash");
  EXPECT_EQ(a_->Scalar("select count(*) from userlog"), "1");

  // An empty file runs nothing and is whole.
  home_.Write("empty.bak", "");
  EXPECT_EQ(RestoreDatabase(home_.Path(), home_.File("empty.bak")).message, "恢复数据完成!");
}

// A backup cut inside a line or between a line's CR and LF (a copy that stopped, a disk that filled)
// restores nothing, naming the cut line; the whole backup then restores into the same database.
TEST_F(BackupTest, ACutBackupRestoresNothingAndTheWholeOneAfterIt) {
  Client(*a_, FILL_SQL);
  TempHome out;
  ASSERT_TRUE(BackupDatabase(home_.Path(), out.File("qordb.bak")).ok);
  const std::string whole = out.Read("qordb.bak");
  // The end of the fourth line, where the history rows are.
  std::size_t lineEnd = 0;
  for (int i = 0; i < 4; ++i) lineEnd = whole.find("\r\n", lineEnd) + 2;
  ASSERT_LT(lineEnd, whole.size());
  const std::vector<std::string> tables = TemplatedTables();
  auto b = NewDatabase("bkc");
  PointAt(*b);
  const std::string empty = SortedDump(*b, tables);
  const struct {
    int line;
    std::size_t cut;
  } cases[] = {{__LINE__, lineEnd - 10}, {__LINE__, lineEnd - 1}, {__LINE__, whole.size() - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    out.Write("cut.bak", whole.substr(0, c.cut));
    const std::string cutLine = std::to_string(std::count(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut), '\n') + 1);
    const RestoreOutcome r = RestoreDatabase(home_.Path(), out.File("cut.bak"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "数据文件不完整或已损坏，没有恢复任何数据！\n第" + cutLine + "行：最后一行不完整");
    EXPECT_EQ(SortedDump(*b, tables), empty);
  }
  const RestoreOutcome r = RestoreDatabase(home_.Path(), out.File("qordb.bak"));
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(SortedDump(*b, tables), SortedDump(*a_, tables));
}

}  // namespace
}  // namespace qor::test
