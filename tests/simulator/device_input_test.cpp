// Malformed messages on the device socket: each gets an error answer or a refusal, descriptors that
// do not belong are closed, and the simulator keeps serving this client and the others.

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>

#include <gtest/gtest.h>

#include "dll/block_io.h"
#include "tests/support/simulator_fixture.h"

namespace qor::sim {
namespace {

using dll::GetU32;
using dll::PutU32;

class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { Close(); }
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(const Bytes& message, int attach = -1) {
    iovec iov{const_cast<std::uint8_t*>(message.data()), message.size()};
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
    return ::sendmsg(fd_, &h, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  }
  // The next answer, or nothing when the connection closed or stayed silent for 5 s.
  std::optional<Bytes> Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
    Bytes b(70000);
    const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n <= 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

Bytes Message(std::uint32_t code, std::uint32_t length, const Bytes& block, std::uint32_t magic = QOR_CHANNEL_MAGIC) {
  Bytes m(12 + block.size());
  PutU32(m, 0, magic);
  PutU32(m, 4, code);
  PutU32(m, 8, length);
  std::copy(block.begin(), block.end(), m.begin() + 12);
  return m;
}

Bytes Block(int group, int direction, std::size_t size = 0, std::uint8_t tag = DRIVER_REQUEST_TAG) {
  Bytes b(size != 0 ? size : DRIVER_BLOCK_SIZE[group]);
  b[0] = tag;
  b[1] = static_cast<std::uint8_t>(group);
  b[2] = static_cast<std::uint8_t>(direction);
  return b;
}

Bytes Control(std::uint32_t code, int direction = 0, std::uint8_t tag = DRIVER_REQUEST_TAG) {
  Bytes b = Block(0, direction, 0, tag);
  PutU32(b, 4, code);
  return b;
}

Bytes Request(const Bytes& block) { return Message(IOCTL_DRIVER_REQUEST, static_cast<std::uint32_t>(block.size()), block); }

// What an answer said: device result, block length, status (-1 without a block).
struct Said {
  std::uint32_t result;
  std::size_t blockLength;
  long status;
  bool operator==(const Said&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Said& s) {
  return os << "{result " << s.result << ", block " << s.blockLength << ", status " << s.status << "}";
}

Said Read(const Bytes& answer) {
  const std::size_t block = answer.size() - 8;
  return {GetU32(answer, 0), block, block >= 4 ? static_cast<long>(GetU32(answer, answer.size() - 4)) : -1};
}

constexpr Said ERROR_ANSWER{0, 0, -1};
constexpr Said REFUSED_CONTROL{1, 32, 0};

TEST(SimulatorDevice, MalformedMessagesGetAnswersAndServingGoesOn) {
  test::SimulatorFixture sim;
  RawClient client(sim.Dir() + "/QorMonitor");
  ASSERT_TRUE(client.connected());
  Bytes shortBlock = Control(8);
  shortBlock.pop_back();
  Bytes reset = Message(IOCTL_DRIVER_RESET, 0, {});
  const struct {
    int line;
    const char* what;
    Bytes message;
    Said said;
  } cases[] = {
      {__LINE__, "shorter than a header", Bytes{0x51, 0x4F, 0x52}, ERROR_ANSWER},
      {__LINE__, "wrong magic", Message(IOCTL_DRIVER_REQUEST, 32, Control(8), 0x12345678), ERROR_ANSWER},
      {__LINE__, "unknown code", Message(0x80000010, 32, Control(8)), ERROR_ANSWER},
      {__LINE__, "length word unlike the block", Message(IOCTL_DRIVER_REQUEST, 32, shortBlock), ERROR_ANSWER},
      {__LINE__, "block shorter than its group", Request(shortBlock), ERROR_ANSWER},
      {__LINE__, "block longer than its group", Request(Block(0, 0, 33)), ERROR_ANSWER},
      {__LINE__, "group 5 does not exist", Request(Block(5, 0, 32)), ERROR_ANSWER},
      {__LINE__, "group 13 does not exist", Request(Block(13, 0, 32)), ERROR_ANSWER},
      {__LINE__, "group 41 does not exist", Request(Block(41, 0, 32)), ERROR_ANSWER},
      {__LINE__, "a block of 3 bytes", Request(Bytes{DRIVER_REQUEST_TAG, 0, 0}), ERROR_ANSWER},
      {__LINE__, "oversized", Request(Bytes(70000, 0)), ERROR_ANSWER},
      {__LINE__, "wrong tag", Request(Control(8, 0, 0x98)), REFUSED_CONTROL},
      {__LINE__, "control code 0", Request(Control(0)), REFUSED_CONTROL},
      {__LINE__, "control code 12", Request(Control(12)), REFUSED_CONTROL},
      {__LINE__, "group 0 with a direction", Request(Control(8, 1)), REFUSED_CONTROL},
      {__LINE__, "a direction the group lacks", Request(Block(2, 1)), Said{1, 47116, 0}},
      {__LINE__, "direction 200", Request(Block(21, 200)), Said{1, 24, 0}},
      {__LINE__, "a start whose event came without a descriptor", Request([] { Bytes b = Control(6); PutU32(b, 16, 5); return b; }()),
       REFUSED_CONTROL},
      {__LINE__, "a reset with a block", Message(IOCTL_DRIVER_RESET, 4, Bytes(4)), ERROR_ANSWER},
      {__LINE__, "a frame read with a block", Message(QOR_CHANNEL_READ_FRAME, 4, Bytes(4)), ERROR_ANSWER},
      {__LINE__, "a property block of 14 bytes", Message(IOCTL_DRIVER_SET_OID, 14, Bytes(14)), ERROR_ANSWER},
      {__LINE__, "a frame over 65,536 bytes", Message(QOR_CHANNEL_WRITE_FRAME, 65537, Bytes(65537)), ERROR_ANSWER},
      {__LINE__, "a good reset", reset, Said{1, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(client.Send(c.message));
    const auto answer = client.Receive();
    ASSERT_TRUE(answer.has_value());
    ASSERT_GE(answer->size(), 8u);
    EXPECT_EQ(Read(*answer), c.said);
    // The same connection still gets proper answers.
    ASSERT_TRUE(client.Send(Request(Control(8))));
    const auto good = client.Receive();
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(Read(*good), (Said{1, 32, 1}));
  }
}

TEST(SimulatorDevice, DescriptorsWhereNoneBelongAreClosed) {
  test::SimulatorFixture sim;
  RawClient client(sim.Dir() + "/QorMonitor");
  const struct {
    int line;
    Bytes message;
    Said said;
  } cases[] = {
      {__LINE__, Request(Block(1, 0)), Said{1, 172, 0}},
      {__LINE__, Request(Control(7)), REFUSED_CONTROL},
      {__LINE__, Message(IOCTL_DRIVER_RESET, 0, {}), ERROR_ANSWER},
      {__LINE__, Request([] { Bytes b = Control(6); PutU32(b, 16, 9); return b; }()), REFUSED_CONTROL},  // not an eventfd
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_TRUE(client.Send(c.message, pair[0]));
    const auto answer = client.Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(Read(*answer), c.said);
    // With our own end closed, the other end hangs up only when the simulator kept no copy.
    ::close(pair[0]);
    pollfd p{pair[1], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char byte;
    EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 0);
    ::close(pair[1]);
  }
  EXPECT_FALSE(sim.Dump().value("running").toBool());
  EXPECT_EQ(sim.Dump().value("resets").toInt(), 0);
}

TEST(SimulatorDevice, ClientVanishingMidRequest) {
  test::SimulatorFixture sim;
  ASSERT_TRUE(sim.Control(R"({"cmd":"fail","control":9,"mode":"delay","ms":200,"count":1})").value("ok").toBool());
  {
    RawClient leaving(sim.Dir() + "/QorMonitor");
    ASSERT_TRUE(leaving.Send(Request(Control(9))));
    ASSERT_EQ(sim.WaitForConnections(1), 1);
  }  // gone before its answer
  // A request cut short by the client's going away is simply not answered.
  {
    RawClient partial(sim.Dir() + "/QorMonitor");
    ASSERT_TRUE(partial.Send(Bytes{0x51, 0x4F}));
  }
  RawClient staying(sim.Dir() + "/QorMonitor");
  ASSERT_TRUE(staying.Send(Request(Control(8))));
  const auto answer = staying.Receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(Read(*answer), (Said{1, 32, 1}));
  EXPECT_EQ(sim.WaitForConnections(1), 1);
}

// Garbage: the request is carried out, and its answer is not one any caller can take.
TEST(SimulatorDevice, GarbageAnswersAreMalformedButCarriedOut) {
  test::SimulatorFixture sim;
  ASSERT_TRUE(sim.Control(R"({"cmd":"fail","control":6,"mode":"garbage","count":1})").value("ok").toBool());
  ASSERT_TRUE(sim.Control(R"({"cmd":"fail","code":"reset","mode":"garbage","count":1})").value("ok").toBool());
  RawClient client(sim.Dir() + "/QorMonitor");
  ASSERT_TRUE(client.Send(Request(Control(DRIVER_START_FILTERING))));
  auto answer = client.Receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(Read(*answer).blockLength, 16u) << "half of the 32-byte block";
  EXPECT_TRUE(sim.Dump().value("running").toBool());
  ASSERT_TRUE(client.Send(Message(IOCTL_DRIVER_RESET, 0, {})));
  answer = client.Receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(GetU32(*answer, 4), 0xFFFFFFFFu) << "bytes returned beyond any buffer";
  EXPECT_EQ(sim.Dump().value("resets").toInt(), 1);
}

// A restart closes every device connection, delayed answers with them; it forgets the driver's state
// unless told to keep it, and armed faults stay either way.
TEST(SimulatorDevice, RestartClosesEveryConnectionAndKeepsOrForgetsTheState) {
  test::SimulatorFixture sim;
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "forget");
    RawClient waiting(sim.Dir() + "/QorMonitor");
    RawClient idle(sim.Dir() + "/QorMonitor");
    ASSERT_TRUE(idle.Send(Request(Control(DRIVER_START_FILTERING))));
    ASSERT_TRUE(idle.Receive().has_value());
    ASSERT_TRUE(sim.Control(R"({"cmd":"fail","control":9,"mode":"delay","ms":2000,"count":1})").value("ok").toBool());
    ASSERT_TRUE(waiting.Send(Request(Control(DRIVER_READ_TOTAL))));
    ASSERT_EQ(sim.WaitForConnections(2), 2);
    // The server takes the delayed request on its own thread: wait until its one-time fault is spent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!sim.Dump().value("faults").toArray().isEmpty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(sim.Dump().value("faults").toArray().isEmpty()) << "the delayed request was never taken";
    ASSERT_TRUE(sim.Control(R"({"cmd":"fail","control":8,"mode":"error"})").value("ok").toBool());
    ASSERT_TRUE(sim.Control(QJsonObject{{"cmd", "restart"}, {"keep", keep}}).value("ok").toBool());
    EXPECT_EQ(sim.WaitForConnections(0), 0);
    EXPECT_FALSE(waiting.Receive().has_value()) << "closed before its delayed answer";
    EXPECT_FALSE(idle.Receive().has_value());
    const QJsonObject dump = sim.Dump();
    EXPECT_EQ(dump.value("running").toBool(), keep);
    EXPECT_EQ(dump.value("faults").toArray().size(), 1) << "the fault still armed";
    RawClient fresh(sim.Dir() + "/QorMonitor");
    ASSERT_TRUE(fresh.Send(Request(Control(DRIVER_QUERY_RUNNING))));
    const auto answer = fresh.Receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(Read(*answer).result, 0u) << "served afresh, the fault applied";
    ASSERT_TRUE(sim.Control(R"({"cmd":"clear-faults"})").value("ok").toBool());
  }
}

}  // namespace
}  // namespace qor::sim
