#include "console/access/http_redirect.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QSocketNotifier>
#include <QTimer>

#include "console/access/dns_packet.h"
#include "console/access/dns_responder.h"
#include "tests/access/captive_test_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"

namespace qor {
namespace {

using namespace std::string_literals;
using test::Ip;
using test::TcpClient;

const std::string URL = "http://10.0.0.1/login.php";

std::string Reply(const std::string& version, const std::string& url = URL) {
  return version + " 302 Moved Temporarily\r\nLocation: " + url + "\r\nConnection: close\r\n\r\n";
}

class HttpRedirect : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpRedirectServer>(
        clock_, [this](const std::string& text) { notifier_.Notify(text); });
  }
  // Each test listens on a loopback address of its own: CTest runs them side by side.
  void StartOn(const char* lan) {
    lan_ = lan;
    ASSERT_TRUE(server_->RedirectServerStart(Ip(lan), URL));
  }
  std::size_t Rows() const { return server_->Connections().size(); }
  // A client whose connection the server has accepted.
  std::unique_ptr<TcpClient> Accepted() {
    auto c = std::make_unique<TcpClient>();
    EXPECT_TRUE(c->Connect(lan_, HTTP_REDIRECT_PORT));
    EXPECT_TRUE(c->WaitConnected());
    EXPECT_TRUE(test::SpinUntil([&] { return HasRowFor(*c); }, 5000));
    return c;
  }
  // Whether a row holds the server's end of the client's connection.
  bool HasRowFor(const TcpClient& c) const {
    for (const auto& row : server_->Connections()) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(row.socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
          ntohs(peer.sin_port) == c.LocalPort()) {
        return true;
      }
    }
    return false;
  }
  const HttpRedirectServer::Row& Newest() const { return server_->Connections().back(); }

  test::FakeClock clock_;
  test::RecordingNotifier notifier_;
  std::unique_ptr<HttpRedirectServer> server_;
  std::string lan_;
};

TEST_F(HttpRedirect, CurlGetsTheRedirectInItsVersion) {
  if (!test::HavePeer("curl")) GTEST_SKIP() << "curl is missing: scripts/deps.sh installs it";
  StartOn("127.0.9.10");
  const std::string target = "http://127.0.9.10:11111/any/path?q=1";
  const auto http11 = test::RunPeer("curl", {"-si", "--max-redirs", "0", target});
  EXPECT_EQ(http11.exitCode, 0) << http11.err;
  EXPECT_EQ(http11.out, Reply("HTTP/1.1"));
  const auto http10 = test::RunPeer("curl", {"-si", "-0", "--max-redirs", "0", target});
  EXPECT_EQ(http10.exitCode, 0) << http10.err;
  EXPECT_EQ(http10.out, Reply("HTTP/1.0"));
  EXPECT_TRUE(test::SpinUntil([&] { return Rows() == 0; }, 5000)) << "curl's close removes the rows";
  EXPECT_TRUE(notifier_.messages.empty());
}

struct RawCase {
  int line;
  const char* what;
  std::vector<std::string> writes;  // each written and read by the server before the next
  std::string expected;             // everything the client reads before end of file
};

TEST_F(HttpRedirect, RawRequests) {
  StartOn("127.0.9.11");
  const std::string longHead = "GET /" + std::string(2043, 'a');  // 2048 bytes: still waiting
  const RawCase cases[] = {
      {__LINE__, "plain 1.1", {"GET /x HTTP/1.1\r\nHost: a\r\n\r\n"}, Reply("HTTP/1.1")},
      {__LINE__, "1.0", {"GET /x HTTP/1.0\r\n\r\n"}, Reply("HTTP/1.0")},
      {__LINE__, "upper case", {"GET / HTTP/1.0\r\nHOST: A\r\n\r\n"}, Reply("HTTP/1.0")},
      {__LINE__, "lower case", {"get / http/1.0\r\n\r\n"}, Reply("HTTP/1.0")},
      {__LINE__, "\\n\\n line ends", {"GET / HTTP/1.0\nHost: a\n\n"}, Reply("HTTP/1.0")},
      {__LINE__, "three writes", {"GET / HT", "TP/1.0\r\nHost: a\r\n", "\r\n"}, Reply("HTTP/1.0")},
      {__LINE__, "short first write", {"GET", " / HTTP/1.0\r\n\r\n"}, Reply("HTTP/1.0")},
      {__LINE__, "NUL bytes", {"GET /a\0b HTTP/1.0\r\nX: \0\r\n\r\n"s}, Reply("HTTP/1.0")},
      {__LINE__, "no version", {"GET /\r\n\r\n"}, Reply("HTTP/1.1")},
      {__LINE__, "1.0 only in a header", {"GET / HTTP/1.1\r\nReferer: http/1.0\r\n\r\n"}, Reply("HTTP/1.1")},
      {__LINE__, "pipelined: one answer", {"GET / HTTP/1.1\r\n\r\nGET / HTTP/1.0\r\n\r\n"}, Reply("HTTP/1.1")},
      {__LINE__, "POST", {"POST /login HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, ""},
      {__LINE__, "HEAD", {"HEAD / HTTP/1.1\r\n\r\n"}, ""},
      {__LINE__, "GETX", {"GETX / HTTP/1.1\r\n\r\n"}, ""},
      {__LINE__, "binary", {"\x16\x03\x01\x02\x00\x01\x00"s}, ""},
      {__LINE__, "3000 bytes without a blank line", {longHead, std::string(952, 'b')}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
    auto client = Accepted();
    std::size_t sent = 0;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      ASSERT_TRUE(client->Send(c.writes[i]));
      sent += c.writes[i].size();
      if (i + 1 == c.writes.size()) break;
      // The server has read this write and decided nothing yet.
      ASSERT_TRUE(test::SpinUntil([&] { return Newest().request.size() == sent; }, 5000));
      client->Pump();
      EXPECT_EQ(client->Received(), "");
      EXPECT_FALSE(client->Eof());
      EXPECT_EQ(Newest().state, HttpRedirectServer::RowState::Reading);
    }
    ASSERT_TRUE(client->WaitEof());
    EXPECT_FALSE(client->Failed());
    EXPECT_EQ(client->Received(), c.expected);
    client->Close();
    ASSERT_TRUE(test::SpinUntil([&] { return Rows() == 0; }, 5000));
  }
}

// Connections come and go in waves, closed by the client, reset, or swept by the server, in mixed
// order: every new connection is watched and answered on its own socket, whatever its descriptor
// number was before, and a stop and start in between changes nothing.
TEST_F(HttpRedirect, WavesOfConnectionsAreEachAnswered) {
  StartOn("127.0.9.21");
  for (int wave = 0; wave < 4; ++wave) {
    SCOPED_TRACE(wave);
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 24; ++i) clients.push_back(Accepted());
    for (std::size_t i = 0; i < clients.size(); ++i) {
      ASSERT_TRUE(clients[i]->Send(i % 2 == 0 ? "GET / HTTP/1.1\r\n\r\n" : "GET / HTTP/1.0\r\n\r\n"));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      ASSERT_TRUE(clients[i]->WaitEof()) << i;
      EXPECT_EQ(clients[i]->Received(), Reply(i % 2 == 0 ? "HTTP/1.1" : "HTTP/1.0")) << i;
    }
    // A third closes, a third resets, and the sweep takes the rest.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (i % 3 == 0) clients[i]->Close();
      if (i % 3 == 1) clients[i]->Reset();
    }
    ASSERT_TRUE(test::SpinUntil([&] { return Rows() == clients.size() / 3; }, 5000));
    clock_.Advance(REDIRECT_LIFETIME_MS / 1000 + 1);
    server_->RedirectSweepIdle();
    EXPECT_EQ(Rows(), 0u);
    if (wave == 2) {
      server_->RedirectServerStop();
      ASSERT_TRUE(server_->RedirectServerStart(Ip(lan_.c_str()), URL));
    }
  }
}

TEST_F(HttpRedirect, LocationIsThePortalUrlInGbk) {
  ASSERT_TRUE(server_->RedirectServerStart(Ip("127.0.9.12"), "http://10.0.0.1/登录.php"));
  lan_ = "127.0.9.12";
  auto client = Accepted();
  ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(client->WaitEof());
  EXPECT_EQ(client->Received(), Reply("HTTP/1.1", "http://10.0.0.1/\xB5\xC7\xC2\xBC.php"));
}

TEST_F(HttpRedirect, HalfCloseThrowsAwayLaterBytes) {
  StartOn("127.0.9.13");
  auto client = Accepted();
  ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(client->WaitEof());
  EXPECT_EQ(client->Received(), Reply("HTTP/1.1"));
  EXPECT_EQ(Newest().peer, "127.0.0.1");
  EXPECT_EQ(Newest().state, HttpRedirectServer::RowState::Done);

  // The client's own direction stays open: a MiB more goes through and is thrown away, without a
  // second answer, without growth and without a signal.
  const std::string more(1 << 20, 'G');
  ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(client->Send(more, 20000));
  ASSERT_TRUE(test::SpinUntil(
      [&] {
        int queued = 0;
        ::ioctl(client->Fd(), SIOCOUTQ, &queued);
        return queued == 0;
      },
      20000));
  test::SpinFor(20);
  ASSERT_EQ(Rows(), 1u);
  EXPECT_TRUE(Newest().request.empty());
  EXPECT_LT(Newest().request.capacity(), 64u) << "the head is released once answered";
  EXPECT_TRUE(Newest().unsent.empty());
  client->Pump();
  EXPECT_EQ(client->Received(), Reply("HTTP/1.1"));
  EXPECT_FALSE(client->Failed());

  client->Close();
  EXPECT_TRUE(test::SpinUntil([&] { return Rows() == 0; }, 5000)) << "the client's close removes the row";
}

TEST_F(HttpRedirect, ResetsRemoveRowsQuietly) {
  StartOn("127.0.9.14");
  for (int i = 0; i < 1000; ++i) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(lan_, HTTP_REDIRECT_PORT));
    ASSERT_TRUE(client.WaitConnected());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    client.Reset();
    // The loop runs only while the test waits: let the server take what is queued, so that the
    // backlog of 5 never overflows (an overflow costs the next client a SYN retry of 1 s).
    test::SpinFor(1);
  }
  EXPECT_TRUE(test::SpinUntil([&] { return Rows() == 0; }, 10000));
  EXPECT_TRUE(server_->Listening());
  auto after = Accepted();
  ASSERT_TRUE(after->Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(after->WaitEof());
  EXPECT_EQ(after->Received(), Reply("HTTP/1.1"));
}

TEST_F(HttpRedirect, SweepClosesConnectionsTenSecondsAfterTheirAccept) {
  StartOn("127.0.9.15");
  auto silent = Accepted();
  clock_.monotonicMs += 4000;
  auto slow = Accepted();
  ASSERT_TRUE(slow->Send("GET / HT"));
  ASSERT_TRUE(test::SpinUntil([&] { return Newest().request.size() == 8; }, 5000));

  clock_.monotonicMs += 5999;  // the silent one is 9.999 s old
  server_->RedirectSweepIdle();
  EXPECT_EQ(Rows(), 2u);
  clock_.monotonicMs += 1;
  server_->RedirectSweepIdle();
  ASSERT_EQ(Rows(), 1u);
  EXPECT_TRUE(silent->WaitEof());
  slow->Pump();
  EXPECT_FALSE(slow->Eof());

  clock_.monotonicMs += 4000;
  server_->RedirectSweepIdle();
  EXPECT_EQ(Rows(), 0u);
  EXPECT_TRUE(slow->WaitEof());
  EXPECT_EQ(slow->Received(), "");
}

TEST(HttpRedirectRealTime, SilentClientIsGoneAfterTenSecondsAndOneRefresh) {
  if (!test::HavePeer("ss")) GTEST_SKIP() << "ss is missing: scripts/deps.sh installs iproute2";
  RealClock clock;
  HttpRedirectServer server(clock, {});
  ASSERT_TRUE(server.RedirectServerStart(Ip("127.0.9.16"), URL));
  QTimer timer1;  // the view's timer 1 with a refresh interval of 1 s
  QObject::connect(&timer1, &QTimer::timeout, &server, &HttpRedirectServer::RedirectSweepIdle);
  timer1.start(1000);

  TcpClient silent;
  ASSERT_TRUE(silent.Connect("127.0.9.16", HTTP_REDIRECT_PORT));
  ASSERT_TRUE(silent.WaitConnected());
  const std::string mine = "127.0.9.16:11111 ";
  auto listed = [&] {
    const auto r = test::RunPeer("ss", {"-tnH", "state", "established", "( sport = :11111 )"});
    return r.out.find(mine) != std::string::npos;
  };
  ASSERT_TRUE(test::SpinUntil([&] { return server.Connections().size() == 1; }, 5000));
  EXPECT_TRUE(listed());
  EXPECT_TRUE(silent.WaitEof(12000)) << "closed by the first sweep 10 s after its accept";
  EXPECT_FALSE(listed());
  EXPECT_TRUE(server.Connections().empty());
}

TEST_F(HttpRedirect, StopClosesEverythingAndStartBindsAgain) {
  StartOn("127.0.9.17");
  // The server half-closes first, so each of these leaves a TIME_WAIT on its side.
  for (int i = 0; i < 100; ++i) {
    auto c = Accepted();
    ASSERT_TRUE(c->Send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(c->WaitEof());
    c->Close();
  }
  ASSERT_TRUE(test::SpinUntil([&] { return Rows() == 0; }, 5000));
  std::vector<std::unique_ptr<TcpClient>> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(Accepted());
  ASSERT_TRUE(idle.back()->Send("GET / HTTP/1.1\r\n"));
  ASSERT_EQ(Rows(), 5u);

  server_->RedirectServerStop();
  EXPECT_EQ(Rows(), 0u);
  EXPECT_FALSE(server_->Listening());
  for (auto& c : idle) EXPECT_TRUE(c->WaitEof());
  TcpClient refused;
  ASSERT_TRUE(refused.Connect(lan_, HTTP_REDIRECT_PORT));
  EXPECT_FALSE(refused.WaitConnected());

  StartOn("127.0.9.17");
  auto again = Accepted();
  ASSERT_TRUE(again->Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(again->WaitEof());
  EXPECT_EQ(again->Received(), Reply("HTTP/1.1"));
  EXPECT_TRUE(notifier_.messages.empty());
}

// Address 0 (a hand-edited config.txt) would listen on every interface, the WAN side included.
TEST_F(HttpRedirect, AddressZeroBindsNothing) {
  EXPECT_FALSE(server_->RedirectServerStart(0, URL));
  EXPECT_FALSE(server_->Listening());
  CDnsResponderWnd dns;
  dns.Create();
  EXPECT_FALSE(dns.Start(0, Ip("10.0.0.1")));
  EXPECT_FALSE(dns.IsOpen());
  EXPECT_EQ(dns.Socket(), -1);
}

TEST_F(HttpRedirect, StartFailureIsShownOnce) {
  // A listener of someone else on the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(HTTP_REDIRECT_PORT);
  local.sin_addr.s_addr = Ip("127.0.9.18");
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  EXPECT_FALSE(server_->RedirectServerStart(Ip("127.0.9.18"), URL));
  EXPECT_FALSE(server_->Listening());
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"HTTP重定向服务启动失败，端口11111可能已被占用!"});
  server_->RedirectSweepIdle();
  server_->OnRedirectSocket(fd);  // not its socket: ignored, and left open
  server_->RedirectClose(fd);
  EXPECT_EQ(::listen(fd, 1), 0) << "the other listener is untouched";
  server_->RedirectServerStop();

  ::close(fd);
  StartOn("127.0.9.18");
  EXPECT_EQ(notifier_.messages.size(), 1u);
}

// Raises the soft descriptor limit for the test's many sockets, both ends of each in this process.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = std::min(std::max(soft, saved_.rlim_cur), saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  void Set(rlim_t soft) {
    rlimit l = saved_;
    l.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
  void Restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(HttpRedirect, FullTableClosesTheOldestAndDnsStillAnswers) {
  if (!test::HavePeer("dig")) GTEST_SKIP() << "dig is missing: scripts/deps.sh installs bind9-dnsutils";
  FileLimit limit(4096);
  StartOn("127.0.9.19");
  CDnsResponderWnd dns;
  dns.Create();
  ASSERT_TRUE(dns.Start(Ip("127.0.9.19"), Ip("10.0.0.1")));

  constexpr std::size_t CLIENTS = 600;
  const std::size_t evicted = CLIENTS - REDIRECT_MAX_CONNECTIONS;
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (std::size_t i = 0; i < CLIENTS; ++i) {
    auto c = std::make_unique<TcpClient>();
    ASSERT_TRUE(c->Connect(lan_, HTTP_REDIRECT_PORT));
    ASSERT_TRUE(c->WaitConnected());
    clients.push_back(std::move(c));
    if (i < REDIRECT_MAX_CONNECTIONS) {
      ASSERT_TRUE(test::SpinUntil([&] { return Rows() == i + 1; }, 5000)) << i;
    } else {
      // Room for the newest is made by closing the oldest.
      ASSERT_TRUE(clients[i - REDIRECT_MAX_CONNECTIONS]->WaitEof()) << i;
      ASSERT_EQ(Rows(), REDIRECT_MAX_CONNECTIONS);
    }
  }
  for (std::size_t i = evicted; i < CLIENTS; ++i) {
    clients[i]->Pump();
    EXPECT_FALSE(clients[i]->Eof()) << i;
  }

  const auto dig = test::RunPeer("dig", {"@127.0.9.19", "-p", "11112", "+noadflag", "+tries=1", "+time=1",
                                         "+short", "busy.example", "A"});
  EXPECT_EQ(dig.out, "10.0.0.1\n");

  clock_.Advance(10);
  server_->RedirectSweepIdle();
  EXPECT_EQ(Rows(), 0u);
  for (std::size_t i = evicted; i < CLIENTS; ++i) EXPECT_TRUE(clients[i]->WaitEof()) << i;
}

// One guest opening connections in a loop past the table's limit, while twenty others wait with theirs
// (ten from before the flood, ten from its middle): the flood closes only the flooder's own, and every
// other guest gets its redirect.
TEST_F(HttpRedirect, AFloodOfOneGuestClosesOnlyItsOwnConnections) {
  FileLimit limit(4096);
  StartOn("127.0.9.22");
  constexpr std::size_t FLOOD = 1000;
  constexpr std::size_t GUESTS = 20;
  std::vector<std::unique_ptr<TcpClient>> guests, flood;
  const auto connect = [&](std::vector<std::unique_ptr<TcpClient>>& into, const std::string& source) {
    auto c = std::make_unique<TcpClient>();
    ASSERT_TRUE(c->Connect(lan_, HTTP_REDIRECT_PORT, source));
    ASSERT_TRUE(c->WaitConnected());
    into.push_back(std::move(c));
  };
  const auto guest = [&] { connect(guests, "127.0.10." + std::to_string(guests.size() + 2)); };
  for (std::size_t i = 0; i < GUESTS / 2; ++i) guest();
  for (std::size_t i = 0; i < FLOOD; ++i) {
    connect(flood, "127.0.10.1");
    if (i == FLOOD / 2) {
      for (std::size_t k = 0; k < GUESTS / 2; ++k) guest();
    }
  }
  // Every connection accepted: the table is full and the overflow closed, all of it the flooder's.
  const std::size_t overflow = FLOOD + GUESTS - REDIRECT_MAX_CONNECTIONS;
  const auto closedOf = [](std::vector<std::unique_ptr<TcpClient>>& clients) {
    std::size_t closed = 0;
    for (auto& c : clients) {
      c->Pump();
      closed += c->Eof() ? 1 : 0;
    }
    return closed;
  };
  ASSERT_TRUE(test::SpinUntil([&] { return closedOf(flood) + closedOf(guests) >= overflow; }, 10000));
  EXPECT_EQ(closedOf(guests), 0u);
  EXPECT_EQ(Rows(), REDIRECT_MAX_CONNECTIONS);
  for (std::size_t i = 0; i < guests.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(guests[i]->Send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(guests[i]->WaitEof());
    EXPECT_EQ(guests[i]->Received(), Reply("HTTP/1.1"));
  }
  // The flooder's newest connections are the ones left open.
  for (std::size_t i = 0; i < FLOOD; ++i) {
    flood[i]->Pump();
    EXPECT_EQ(flood[i]->Eof(), i < overflow) << i;
  }
}

TEST_F(HttpRedirect, OutOfDescriptorsPausesAcceptUntilARowIsFreed) {
  StartOn("127.0.9.20");
  // Every step once while descriptors are plenty: the sanitizer build checks the dynamic type of an
  // object's first member call through a pipe of its own, which it could not open later. The pause
  // switches the listener's notifier, a type no earlier step calls.
  Accepted()->Close();
  ASSERT_TRUE(test::SpinUntil([&] { return Rows() == 0; }, 5000));
  test::SpinFor(1);
  {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    QSocketNotifier notifier(ends[0], QSocketNotifier::Read);
    notifier.setEnabled(false);
    notifier.setEnabled(true);
    notifier.setEnabled(false);
    ::close(ends[0]);
    ::close(ends[1]);
  }
  auto first = Accepted();
  TcpClient second;
  ASSERT_TRUE(second.Connect(lan_, HTTP_REDIRECT_PORT));
  // The limit at the lowest free descriptor: every one below it is taken, so accept fails with EMFILE.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  FileLimit limit(0);
  limit.Set(static_cast<rlim_t>(lowest));
  ASSERT_TRUE(second.WaitConnected());
  ASSERT_TRUE(test::SpinUntil([&] { return server_->AcceptPaused(); }, 5000));
  EXPECT_EQ(Rows(), 1u);
  test::SpinFor(50);  // the listener's notifier is off meanwhile, so the loop is not woken for it
  EXPECT_TRUE(server_->AcceptPaused());
  EXPECT_EQ(Rows(), 1u);

  // The first client leaves: its row and descriptor are freed, accepting resumes and takes the second.
  first->Close();
  ASSERT_TRUE(test::SpinUntil([&] { return Rows() == 1 && !server_->AcceptPaused(); }, 5000));
  limit.Restore();
  ASSERT_TRUE(second.Send("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(second.WaitEof());
  EXPECT_EQ(second.Received(), Reply("HTTP/1.1"));
}

}  // namespace
}  // namespace qor
