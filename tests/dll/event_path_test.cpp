// The event path: the driver writes the console's eventfd when records are queued, a fetch delivers
// whole records once, the URL log comes through group 33, extensions on the list are not logged.

#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QJsonArray>

#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

const std::uint32_t A = Ip("192.168.0.10");

class EventPath : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(eventFd, 0);
    ASSERT_NE(DLL_FUNC_14(adapter, 1, eventFd), 0u);
    ASSERT_TRUE(sim.Dump().value("event").toBool());
  }
  void TearDown() override {
    DriverTest::TearDown();
    ::close(eventFd);
  }
  bool Signalled() {
    pollfd p{eventFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // Clears the eventfd, as the event thread does before each fetch.
  void Clear() {
    std::uint64_t v;
    while (::read(eventFd, &v, sizeof v) > 0) {
    }
  }
  std::vector<std::uint8_t> Fetch() {
    std::uint8_t buffer[1024];
    std::int32_t n = -1;
    if (DLL_FUNC_42(adapter, buffer, &n) == 0 || n < 0) return {0xFF};
    return std::vector<std::uint8_t>(buffer, buffer + n);
  }
  int eventFd = -1;
};

TEST_F(EventPath, UrlLogRecordFetchAndQuietEvent) {
  EXPECT_FALSE(Signalled());
  ASSERT_TRUE(Ok(R"({"cmd":"url","address":"192.168.0.10","url":"www.example.com/index.html","time":3600})")
                  .value("recorded").toBool());
  EXPECT_TRUE(Signalled());
  Clear();
  // A second URL for the same client adds to its log without another record.
  ASSERT_TRUE(Ok(R"({"cmd":"url","address":"192.168.0.10","url":"www.example.com/a","time":3601})").value("recorded").toBool());
  std::vector<std::uint8_t> expected{DRIVER_EVENT_URL_LOG};
  expected.insert(expected.end(), reinterpret_cast<const std::uint8_t*>(&A), reinterpret_cast<const std::uint8_t*>(&A) + 4);
  EXPECT_EQ(Fetch(), expected);

  std::vector<std::uint8_t> log(DRIVER_URL_LOG_BYTES, 0xCC);
  ASSERT_NE(DLL_FUNC_70(adapter, A, log.data()), 0u);
  Bytes entries = U32(3600);
  for (const char c : std::string("www.example.com/index.html")) entries.push_back(static_cast<std::uint8_t>(c));
  entries.push_back(0);
  const Bytes second = U32(3601);
  entries.insert(entries.end(), second.begin(), second.end());
  for (const char c : std::string("www.example.com/a")) entries.push_back(static_cast<std::uint8_t>(c));
  entries.push_back(0);
  EXPECT_EQ(Bytes(log.begin(), log.begin() + static_cast<long>(entries.size())), entries);
  EXPECT_EQ(std::count(log.begin() + static_cast<long>(entries.size()), log.end(), 0),
            static_cast<long>(log.size() - entries.size()))
      << "the log ends with a zero time";

  // Nothing more: an empty fetch, and the fetch that emptied the queue left the eventfd quiet.
  EXPECT_EQ(Fetch(), std::vector<std::uint8_t>{});
  EXPECT_FALSE(Signalled());
  ASSERT_NE(DLL_FUNC_70(adapter, A, log.data()), 0u);
  EXPECT_EQ(log[0] | log[1] | log[2] | log[3], 0) << "entries are given once";

  // Extensions on the list are left out, whatever their case.
  ASSERT_NE(DLL_FUNC_69(adapter, "jpg|gif|"), 0u);
  EXPECT_FALSE(Ok(R"({"cmd":"url","address":"192.168.0.10","url":"www.example.com/x.JPG"})").value("recorded").toBool());
  EXPECT_FALSE(Ok(R"({"cmd":"url","address":"192.168.0.10","url":"http://h.cn/p/y.gif?v=1"})").value("recorded").toBool());
  EXPECT_FALSE(Signalled());
  EXPECT_TRUE(Ok(R"({"cmd":"url","address":"192.168.0.10","url":"www.example.com/jpg"})").value("recorded").toBool());
  EXPECT_TRUE(Signalled());
}

TEST_F(EventPath, ManyRecordsComeInWholeBatches) {
  for (int i = 1; i <= 300; ++i) Ok(R"({"cmd":"event","type":7,"value":)" + std::to_string(i) + "}");
  ASSERT_TRUE(Signalled());
  Clear();
  const auto first = Fetch();
  ASSERT_EQ(first.size(), 204u * 5);
  EXPECT_EQ(first[0], 7);
  EXPECT_EQ(first[1], 1);
  EXPECT_EQ(first[5 * 203 + 1], 204);
  EXPECT_TRUE(Signalled()) << "records are left: the driver wakes the thread again";
  Clear();
  const auto second = Fetch();
  ASSERT_EQ(second.size(), 96u * 5);
  EXPECT_EQ(second[1], 205);
  EXPECT_EQ(second[5 * 95 + 1], 300 - 256);
  EXPECT_FALSE(Signalled());
  // A record queued after the fetch writes the eventfd again.
  Ok(R"({"cmd":"event","type":5,"address":"192.168.0.10"})");
  EXPECT_TRUE(Signalled());
}

TEST_F(EventPath, LogLargerThanOneFetchQueuesAnotherRecord) {
  const std::string url(20000, 'u');
  Ok(R"({"cmd":"url","address":"192.168.0.10","time":5,"url":")" + url + R"("})");
  Ok(R"({"cmd":"url","address":"192.168.0.10","time":6,"url":")" + url + R"("})");
  Clear();
  EXPECT_EQ(Fetch().size(), 5u);
  std::vector<std::uint8_t> log(DRIVER_URL_LOG_BYTES);
  ASSERT_NE(DLL_FUNC_70(adapter, A, log.data()), 0u);
  EXPECT_EQ(log[0], 5);
  EXPECT_EQ(log[4 + 20000], 0);
  EXPECT_EQ(log[4 + 20001], 0) << "only whole entries";
  EXPECT_TRUE(Signalled()) << "the rest is announced";
  EXPECT_EQ(Fetch().size(), 5u);
  ASSERT_NE(DLL_FUNC_70(adapter, A, log.data()), 0u);
  EXPECT_EQ(log[0], 6);
}

TEST_F(EventPath, StopReleasesTheEvent) {
  ASSERT_NE(DLL_FUNC_14(adapter, 0, eventFd), 0u);
  EXPECT_FALSE(sim.Dump().value("event").toBool());
  Ok(R"({"cmd":"event","type":5,"value":1})");
  EXPECT_FALSE(Signalled());
  // A value that is no open descriptor fails the start; 0 starts without an event.
  EXPECT_EQ(DLL_FUNC_14(adapter, 1, 987654), 0u);
  EXPECT_EQ(DLL_FUNC_14(adapter, 1, -3), 0u);
  EXPECT_NE(DLL_FUNC_14(adapter, 1, 0), 0u);
  EXPECT_FALSE(sim.Dump().value("event").toBool());
  EXPECT_TRUE(sim.Dump().value("running").toBool());
}

TEST_F(EventPath, OnlyAnEventfdIsAccepted) {
  ASSERT_NE(DLL_FUNC_14(adapter, 0, 0), 0u);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_EQ(DLL_FUNC_14(adapter, 1, pipeFds[0]), 0u) << "the driver refuses a descriptor that is no eventfd";
  EXPECT_FALSE(sim.Dump().value("event").toBool());
  EXPECT_FALSE(sim.Dump().value("running").toBool());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
}  // namespace qor::test
