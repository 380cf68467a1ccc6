// The status push at each refresh tick, over the simulator and real sockets.
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include "console/common/remote_protocol.h"
#include "console/remote/remote_server.h"
#include "console/remote/remote_service_config.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/remote/remote_client.h"
#include "tests/remote/remote_fixture.h"

namespace qor::test {
namespace {

class RemotePush : public RefreshTest {
 protected:
  void SetUp() override {
    RefreshTest::SetUp();
    ASSERT_TRUE(view_->RemoteServer().Start(0, DefaultRemoteProof()));
  }
  CRemoteServer& Server() { return view_->RemoteServer(); }
  // Logs a console in with both connections.
  void LogIn(RemoteTestClient& command, RemoteTestClient& status) {
    ASSERT_TRUE(command.Connect(Server().Port()));
    ASSERT_TRUE(status.Connect(Server().Port()));
    ASSERT_TRUE(WaitFor([&] { return Server().StatusConnected(); }));
    command.Send(DefaultRemoteProof());
    ASSERT_EQ(command.Read(2), "11");
  }
  // Reads one push: its 4-byte length, then the text.
  std::optional<StatusPush> ReadPush(RemoteTestClient& status, std::string* raw = nullptr) {
    const std::string header = status.Read(4);
    if (header.size() != 4) return std::nullopt;
    const std::uint32_t length = static_cast<std::uint8_t>(header[0]) | static_cast<std::uint8_t>(header[1]) << 8 |
                                 static_cast<std::uint8_t>(header[2]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(header[3])) << 24;
    const std::string text = status.Read(length, 10000);
    if (text.size() != length) return std::nullopt;
    if (raw != nullptr) *raw = text;
    return ParseStatusPush(text);
  }
  StatusPush ModelRows() {
    StatusPush push;
    push.statusText = view_->TotalRateText();
    for (int r = 0; r < view_->OnlineList().RowCount(); ++r) {
      StatusPush::Row row;
      for (int c = 0; c < 8; ++c) row[static_cast<std::size_t>(c)] = view_->OnlineList().Text(r, c);
      push.rows.push_back(row);
    }
    return push;
  }
};

TEST_F(RemotePush, EachTickPushesTheListInItsSortedOrder) {
  Admit(CLIENT_LOGIN, "10.0.0.9", "u9");
  Admit(CLIENT_LOGIN, "10.0.0.10", "u10");
  Admit(CLIENT_LOGIN, "10.0.0.2", "u2");
  Traffic("10.0.0.10", 4000000, 1000);
  view_->OnColumnClick(0);
  RemoteTestClient command;
  RemoteTestClient status;
  LogIn(command, status);

  clock_.Advance(3);
  view_->OnTimer(TIMER_REFRESH);
  const auto push = ReadPush(status);
  ASSERT_TRUE(push);
  ASSERT_EQ(push->rows.size(), 3u);
  EXPECT_EQ(*push, ModelRows());
  // One push per tick.
  EXPECT_EQ(status.Read(1, 200), "");
  view_->OnColumnClick(0);
  view_->OnTimer(TIMER_REFRESH);
  const auto next = ReadPush(status);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, ModelRows());
  EXPECT_NE(next->rows.front()[0], push->rows.front()[0]) << "the new order";
}

TEST_F(RemotePush, NoPushWithoutLoginOrStatusConnection) {
  Admit(CLIENT_LOGIN, "10.0.0.2", "u2");
  RemoteTestClient command;
  ASSERT_TRUE(command.Connect(Server().Port()));
  RemoteTestClient status;
  ASSERT_TRUE(status.Connect(Server().Port()));
  ASSERT_TRUE(WaitFor([&] { return Server().StatusConnected(); }));
  view_->OnTimer(TIMER_REFRESH);
  EXPECT_EQ(status.Read(1, 200), "") << "not logged in";
  status.Close();
  ASSERT_TRUE(command.WaitClosed());
  // A console with one connection logs in and asks, but gets no push.
  ASSERT_TRUE(command.Connect(Server().Port()));
  command.Send(DefaultRemoteProof());
  ASSERT_EQ(command.Read(2), "11");
  view_->OnTimer(TIMER_REFRESH);
  EXPECT_EQ(Server().StatusBytesUnsent(), 0);
  command.Send(std::string("\0\x08\0\0\0\0", 6));
  EXPECT_EQ(command.Read(15), std::string("\x01\x08\x09\0\0\0", 6) + "1\r\n1\r\n0\r\n");
}

TEST_F(RemotePush, ALineBreakInAnAccountTextStaysInItsRow) {
  Admit(CLIENT_LOGIN, "10.0.0.2", "u2");
  Admit(CLIENT_LOGIN, "10.0.0.3", "u3");
  view_->OnlineList().SetText(0, 1, std::string("evil\r\n10.0.0.3\n\0x", 17));
  RemoteTestClient command;
  RemoteTestClient status;
  LogIn(command, status);
  view_->OnTimer(TIMER_REFRESH);
  const auto push = ReadPush(status);
  ASSERT_TRUE(push);
  ASSERT_EQ(push->rows.size(), 2u);
  EXPECT_EQ(push->rows[0][1], "evil  10.0.0.3  x");
  EXPECT_EQ(push->rows[1][0], "10.0.0.3");
}

TEST_F(RemotePush, AFullListStopsOnAWholeRowWithinTheLimit) {
  const std::string longText(60, 'w');
  for (int i = 0; i < 2048; ++i) {
    view_->OnlineList().AppendRow({"10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), longText,
                                   longText, longText, longText, longText, longText, "用户" + longText},
                                  nullptr);
  }
  RemoteTestClient command;
  RemoteTestClient status;
  LogIn(command, status);
  view_->OnTimer(TIMER_REFRESH);
  std::string raw;
  const auto push = ReadPush(status, &raw);
  ASSERT_TRUE(push);
  EXPECT_LE(raw.size() + 4, REMOTE_MAX_PUSH);
  EXPECT_GT(push->rows.size(), 500u);
  EXPECT_LT(push->rows.size(), 2048u);
  EXPECT_TRUE(raw.ends_with("\r\n"));
  EXPECT_EQ((SplitPayloadLines(raw).size() - 1) % 8, 0u);
  EXPECT_EQ(push->rows.back()[0], view_->OnlineList().Text(static_cast<int>(push->rows.size()) - 1, 0));
  view_->OnlineList().Clear();
}

TEST_F(RemotePush, AConsoleThatNeverReadsCostsAtMostOnePush) {
  const std::string longText(60, 'r');
  for (int i = 0; i < 300; ++i) {
    view_->OnlineList().AppendRow({"10.2.0." + std::to_string(i), longText, longText, longText, longText, longText,
                                   longText, longText},
                                  nullptr);
  }
  RemoteTestClient command;
  RemoteTestClient status;
  status.ShrinkReceiveBuffer(4096);
  LogIn(command, status);
  const std::int64_t onePush = static_cast<std::int64_t>(EncodeStatusPush(ModelRows()).size());
  for (int tick = 0; tick < 100; ++tick) {
    view_->OnTimer(TIMER_REFRESH);
    PumpFor(2);
    ASSERT_LE(Server().StatusBytesUnsent(), onePush) << tick;
  }
  EXPECT_GT(Server().StatusBytesUnsent(), 0) << "the kernel's buffers are full";
  // The command connection is served all the while.
  command.Send(std::string("\0\x08\0\0\0\0", 6));
  EXPECT_EQ(command.Read(6).substr(0, 2), "\x01\x08");
  view_->OnlineList().Clear();
}

}  // namespace
}  // namespace qor::test
