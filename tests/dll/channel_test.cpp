// The device channel: answers never cross between threads, a device that goes away or falls silent
// gives 0 (never SIGPIPE), and malformed answers are refused and end the connection.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QJsonArray>

#include "dll/channel.h"
#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

const std::uint32_t A = Ip("192.168.0.10");

// Restores the library's answer time-out when a test ends.
struct ShortTimeout {
  explicit ShortTimeout(int ms) { dll::SetAnswerTimeoutMs(ms); }
  ~ShortTimeout() { dll::SetAnswerTimeoutMs(0); }
};

TEST_F(DriverTest, TwoThreadsNeverGetEachOthersAnswers) {
  ASSERT_NE(DLL_FUNC_14(adapter, 1, 0), 0u);
  for (int i = 1; i <= 20; ++i) {
    ASSERT_NE(DLL_FUNC_16(adapter, Ip(("10.0.0." + std::to_string(i)).c_str()), 0, 0, 0), 0u);
  }
  DriverAdapter* second = DLL_FUNC_03(DRIVER_DEVICE_NAME);
  ASSERT_NE(second, nullptr);
  constexpr int ROUNDS = 10000;
  std::atomic<int> eventFailures{0}, tableFailures{0}, sharedFailures{0};
  std::thread events([&] {
    std::uint8_t buffer[1024];
    for (int i = 0; i < ROUNDS; ++i) {
      std::int32_t n = -1;
      if (DLL_FUNC_42(adapter, buffer, &n) == 0 || n != 0) ++eventFailures;
    }
  });
  std::thread tables([&] {
    auto table = std::make_unique<DriverHostTable>();
    for (int i = 0; i < ROUNDS; ++i) {
      table->count = 0;
      if (DLL_FUNC_23(table.get(), second) == 0 || table->count != 20 || table->address[0] != Ip("10.0.0.1")) ++tableFailures;
    }
  });
  // A third thread shares the first adapter: its exchanges take turns with the event fetches.
  std::thread shared([&] {
    for (int i = 0; i < ROUNDS / 5; ++i) {
      std::uint32_t v = 0;
      if (DLL_FUNC_18(adapter, Ip("10.0.0.7"), &v) == 0 || v != 0) ++sharedFailures;
    }
  });
  events.join();
  tables.join();
  shared.join();
  EXPECT_EQ(eventFailures, 0);
  EXPECT_EQ(tableFailures, 0);
  EXPECT_EQ(sharedFailures, 0);
  DLL_FUNC_11(second);
}

TEST_F(DriverTest, DeviceGoneGivesZeroAndNoSignal) {
  std::uint32_t value = 0xDEADBEEF;
  ASSERT_NE(DLL_FUNC_33(adapter, &value), 0u);
  sim.Stop();
  value = 0xDEADBEEF;
  auto table = std::make_unique<DriverHostTable>();
  EXPECT_EQ(DLL_FUNC_33(adapter, &value), 0u);
  EXPECT_EQ(DLL_FUNC_23(table.get(), adapter), 0u);
  EXPECT_EQ(DLL_FUNC_20(adapter), 0u);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_EQ(DLL_FUNC_03(DRIVER_DEVICE_NAME), nullptr);
  EXPECT_EQ(DLL_FUNC_13(nullptr, DRIVER_DEVICE_NAME), 0u);
}

// The console's tests shorten the time-out through the environment; a value out of range is ignored,
// and a time-out set by the caller holds over both until it is set back to 0.
TEST(DriverChannel, TheAnswerTimeOutComesFromTheEnvironment) {
  const struct {
    int line;
    const char* value;  // null: unset
    int ms;
  } cases[] = {
      {__LINE__, nullptr, 5000}, {__LINE__, "", 5000},        {__LINE__, "250", 250},   {__LINE__, "60000", 60000},
      {__LINE__, "0", 5000},     {__LINE__, "60001", 5000},   {__LINE__, "-5", 5000},   {__LINE__, "12x", 5000},
      {__LINE__, "abc", 5000},   {__LINE__, "99999999999999999999", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.value == nullptr) {
      ::unsetenv("QOR_DRIVER_TIMEOUT_MS");
    } else {
      ::setenv("QOR_DRIVER_TIMEOUT_MS", c.value, 1);
    }
    EXPECT_EQ(dll::AnswerTimeoutMs(), c.ms);
  }
  ::setenv("QOR_DRIVER_TIMEOUT_MS", "250", 1);
  {
    ShortTimeout timeout(2000);
    EXPECT_EQ(dll::AnswerTimeoutMs(), 2000);
  }
  EXPECT_EQ(dll::AnswerTimeoutMs(), 250);
  ::unsetenv("QOR_DRIVER_TIMEOUT_MS");
}

// A driver that no longer accepts (its backlog full) refuses an open at once instead of holding the
// console's thread.
TEST(DriverChannel, OpeningADeviceThatDoesNotAcceptNeverWaits) {
  std::string dir = "/tmp/qordev.XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ::setenv("QOR_DEVICE_DIR", dir.c_str(), 1);
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = dir + "/QorMonitor";
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<DriverAdapter*> opened;
  const auto start = std::chrono::steady_clock::now();
  DriverAdapter* last = nullptr;
  for (int i = 0; i < 16; ++i) {
    last = DLL_FUNC_03(DRIVER_DEVICE_NAME);
    if (last == nullptr) break;
    opened.push_back(last);
  }
  EXPECT_EQ(last, nullptr) << "the backlog filled up";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  for (DriverAdapter* d : opened) DLL_FUNC_11(d);
  ::close(listener);
  ::unsetenv("QOR_DEVICE_DIR");
  std::filesystem::remove_all(dir);
}

TEST_F(DriverTest, DelayBeyondTheTimeOutEndsTheConnection) {
  ShortTimeout timeout(2000);
  DriverAdapter* other = DLL_FUNC_03(DRIVER_DEVICE_NAME);
  ASSERT_NE(other, nullptr);
  // Within the time-out the answer arrives.
  Ok(R"({"cmd":"fail","control":9,"mode":"delay","ms":20,"count":1})");
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_NE(DLL_FUNC_33(adapter, &value), 0u);
  // Beyond it: 0, and the connection is closed; meanwhile another connection is served.
  Ok(R"({"cmd":"fail","control":9,"mode":"delay","ms":4000,"count":1})");
  std::atomic<std::uint32_t> late{1};
  value = 0xDEADBEEF;
  std::thread waiting([&] { late = DLL_FUNC_33(adapter, &value); });
  for (int i = 0; i < 200 && sim.Dump().value("faults").toArray().size() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::uint32_t other33 = 0;
  EXPECT_NE(DLL_FUNC_33(other, &other33), 0u) << "served while the delayed answer is pending";
  waiting.join();
  EXPECT_EQ(late, 0u);
  EXPECT_EQ(value, 0xDEADBEEFu);
  EXPECT_EQ(DLL_FUNC_20(adapter), 0u) << "no reconnect: the adapter stays closed";
  EXPECT_NE(DLL_FUNC_20(other), 0u);
  EXPECT_EQ(sim.WaitForConnections(1), 1);
  DLL_FUNC_11(other);
}

// A device that gives scripted answers on connections to $QOR_DEVICE_DIR/QorMonitor.
class ScriptedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/qorscript.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv("QOR_DEVICE_DIR", dir_.c_str(), 1);
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (dir_ + "/QorMonitor").c_str());
    ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listen_, 4), 0);
  }
  void TearDown() override {
    ::close(listen_);
    ::unsetenv("QOR_DEVICE_DIR");
    std::filesystem::remove_all(dir_);
  }
  // Accepts one connection, reads one request and runs act on it; then counts further requests until
  // the library closes its end.
  std::thread Serve(std::function<void(int)> act, std::atomic<int>* further) {
    return std::thread([this, act, further] {
      const int c = ::accept(listen_, nullptr, nullptr);
      std::vector<std::uint8_t> buf(70000);
      if (act) {
        ::recv(c, buf.data(), buf.size(), 0);
        act(c);
      }
      for (;;) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(c, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        ++*further;
      }
      ::close(c);
    });
  }
  std::string dir_;
  int listen_ = -1;
};

void SendAnswer(int fd, std::uint32_t result, std::uint32_t returned, const Bytes& block, int attach = -1) {
  Bytes msg = U32(result);
  const Bytes r = U32(returned);
  msg.insert(msg.end(), r.begin(), r.end());
  msg.insert(msg.end(), block.begin(), block.end());
  iovec iov{msg.data(), msg.size()};
  msghdr h{};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (attach >= 0) {
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &attach, sizeof(int));
  }
  ::sendmsg(fd, &h, MSG_NOSIGNAL);
}

// A group-0 answer with the status set and the counter 77 at 12.
Bytes CounterAnswer(std::size_t size = 32) {
  Bytes b = ExpectedBlock(0, 0, {{4, U32(3)}, {12, U32(77)}, {28, U32(1)}});
  b.resize(size);
  return b;
}

TEST_F(ScriptedDevice, MalformedAnswersGiveZeroAndCloseTheChannel) {
  ShortTimeout timeout(2000);
  const int extraFd = ::eventfd(0, EFD_CLOEXEC);
  const struct {
    int line;
    const char* what;
    std::function<void(int)> act;
    bool succeeds;
  } rows[] = {
      {__LINE__, "a good answer", [](int c) { SendAnswer(c, 1, 32, CounterAnswer()); }, true},
      {__LINE__, "shorter than its header", [](int c) { ::send(c, "\x01\x00\x00", 3, MSG_NOSIGNAL); }, false},
      {__LINE__, "the header alone", [](int c) { SendAnswer(c, 1, 32, {}); }, false},
      {__LINE__, "a block one byte short", [](int c) { SendAnswer(c, 1, 31, CounterAnswer(31)); }, false},
      {__LINE__, "a block one byte long (truncated)", [](int c) { SendAnswer(c, 1, 32, CounterAnswer(33)); }, false},
      {__LINE__, "a much longer block (truncated)", [](int c) { SendAnswer(c, 1, 32, CounterAnswer(60000)); }, false},
      {__LINE__, "bytes returned beyond the buffer", [](int c) { SendAnswer(c, 1, 33, CounterAnswer()); }, false},
      {__LINE__, "a descriptor attached", [&](int c) { SendAnswer(c, 1, 32, CounterAnswer(), extraFd); }, false},
      {__LINE__, "silence past the time-out", [](int) {}, false},
      {__LINE__, "the device goes away", [](int c) { ::shutdown(c, SHUT_RDWR); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    SCOPED_TRACE(row.what);
    std::atomic<int> further{0};
    std::thread device = Serve(row.act, &further);
    DriverAdapter* a = DLL_FUNC_03(DRIVER_DEVICE_NAME);
    ASSERT_NE(a, nullptr);
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(DLL_FUNC_18(a, A, &value) != 0, row.succeeds);
    EXPECT_EQ(value, row.succeeds ? 77u : 0xDEADBEEFu);
    if (!row.succeeds) {
      EXPECT_EQ(DLL_FUNC_20(a), 0u);
      EXPECT_EQ(DLL_FUNC_33(a, &value), 0u);
    }
    DLL_FUNC_11(a);
    device.join();
    EXPECT_EQ(further, 0) << "nothing is sent on a channel that fell out of step";
  }
  ::close(extraFd);
}

TEST_F(ScriptedDevice, DeviceThatHangsUpBeforeTheRequest) {
  std::atomic<int> further{0};
  std::thread device([this] {
    const int c = ::accept(listen_, nullptr, nullptr);
    ::close(c);
  });
  DriverAdapter* a = DLL_FUNC_03(DRIVER_DEVICE_NAME);
  ASSERT_NE(a, nullptr);
  device.join();
  // The send meets a closed peer: a failed call, never SIGPIPE.
  auto table = std::make_unique<DriverHostTable>();
  EXPECT_EQ(DLL_FUNC_23(table.get(), a), 0u);
  EXPECT_EQ(DLL_FUNC_20(a), 0u);
  DLL_FUNC_11(a);
}

TEST_F(ScriptedDevice, OtherCodesCheckTheirAnswersToo) {
  ShortTimeout timeout(2000);
  std::vector<std::uint8_t> frame(64);
  const struct {
    int line;
    const char* what;
    std::function<void(int)> act;
    std::function<std::uint32_t(DriverAdapter*)> call;
  } rows[] = {
      {__LINE__, "a frame read longer than the buffer", [](int c) { SendAnswer(c, 1, 65, Bytes(65, 1)); },
       [&](DriverAdapter* a) {
         DriverPacket* p = DLL_FUNC_05(0);
         DLL_FUNC_06(p, frame.data(), 64);
         std::uint32_t n = 0;
         const std::uint32_t r = DLL_FUNC_10(a, p, 1, &n);
         DLL_FUNC_07(p);
         return r;
       }},
      {__LINE__, "a frame read claiming more bytes than it brought", [](int c) { SendAnswer(c, 1, 20, Bytes(10, 1)); },
       [&](DriverAdapter* a) {
         DriverPacket* p = DLL_FUNC_05(0);
         DLL_FUNC_06(p, frame.data(), 64);
         std::uint32_t n = 0;
         const std::uint32_t r = DLL_FUNC_10(a, p, 1, &n);
         DLL_FUNC_07(p);
         return r;
       }},
      {__LINE__, "a packet-filter answer of another length", [](int c) { SendAnswer(c, 1, 15, Bytes(14)); },
       [](DriverAdapter* a) { return DLL_FUNC_12(a, 1); }},
      {__LINE__, "a reset answered with a block", [](int c) { SendAnswer(c, 1, 0, Bytes(4)); },
       [](DriverAdapter* a) { return DLL_FUNC_08(a); }},
      {__LINE__, "a frame write returning more than was written", [](int c) { SendAnswer(c, 1, 65, {}); },
       [&](DriverAdapter* a) {
         DriverPacket* p = DLL_FUNC_05(0);
         DLL_FUNC_06(p, frame.data(), 64);
         const std::uint32_t r = DLL_FUNC_04(a, p, 1);
         DLL_FUNC_07(p);
         return r;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    SCOPED_TRACE(row.what);
    std::atomic<int> further{0};
    std::thread device = Serve(row.act, &further);
    DriverAdapter* a = DLL_FUNC_03(DRIVER_DEVICE_NAME);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(row.call(a), 0u);
    EXPECT_EQ(DLL_FUNC_08(a), 0u);
    DLL_FUNC_11(a);
    device.join();
    EXPECT_EQ(further, 0);
  }
  // The adapter list: an answer beyond its 5,120 bytes is refused.
  std::atomic<int> further{0};
  std::thread device = Serve([](int c) { SendAnswer(c, 1, 5121, Bytes(5121, 0x41)); }, &further);
  auto table = std::make_unique<DriverAdapterList>();
  EXPECT_EQ(DLL_FUNC_13(table.get(), DRIVER_DEVICE_NAME), 0u);
  device.join();
}

}  // namespace
}  // namespace qor::test
