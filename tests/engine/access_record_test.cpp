#include "console/engine/access_record.h"

#include <arpa/inet.h>

#include <array>

#include <gtest/gtest.h>

#include "console/common/session_record.h"

namespace qor {
namespace {

TEST(AccessRecordText, DestinationItems) {
  const std::uint32_t addr = htonl(0x0A000105);  // 10.0.1.5
  struct Case {
    int line;
    std::string name;
    std::uint32_t protocol;
    std::uint32_t port;
    std::string expected;
  } const cases[] = {
      {__LINE__, "www.a.com", 6, 80, "[www.a.com-tcp-80]"},
      {__LINE__, "", 17, 53, "[10.0.1.5-udp-53]"},
      {__LINE__, "ping.host", 1, 0, "[ping.host-icmp]"},
      {__LINE__, "", 1, 7, "[10.0.1.5-icmp]"},
      {__LINE__, "", 2, 0, "[10.0.1.5-其它协议号2]"},
      {__LINE__, "", 3, 0, "[10.0.1.5-其它协议号3]"},
      {__LINE__, "gre.host", 47, 0, "[gre.host-其它协议号47]"},
      {__LINE__, "", 47, 0, "[10.0.1.5-其它协议号47]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DestinationItem(c.name, addr, c.protocol, c.port), c.expected);
  }
}

TEST(AccessRecordText, UserLogProtocolsAndPorts) {
  struct Case {
    int line;
    std::uint32_t protocol, port;
    std::string proto, portText;
  } const cases[] = {
      {__LINE__, 6, 443, "tcp", "443"}, {__LINE__, 17, 53, "udp", "53"}, {__LINE__, 1, 9, "icmp", ""},
      {__LINE__, 47, 9, "协议47", ""},  {__LINE__, 0, 9, "协议0", ""},    {__LINE__, 2, 9, "协议2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto p = UserLogProtocolOf(c.protocol, c.port);
    EXPECT_EQ(p.protocol, c.proto);
    EXPECT_EQ(p.port, c.portText);
  }
  EXPECT_EQ(StoredPortToHost(htons(8080)), 8080u);
}

TEST(AccessRecordText, ClientBytesCannotAddLinesOrColumns) {
  struct Case {
    int line;
    std::string in, out;
  } const cases[] = {
      {__LINE__, "www.a.com/x?y=1", "www.a.com/x?y=1"},
      {__LINE__, "a\tb\r\nc", "a%09b%0D%0Ac"},
      {__LINE__, std::string("a\0b", 3), "a%00b"},
      {__LINE__, "\x7f\x80\xff", "%7F%80%FF"},
      {__LINE__, "\xc4\xe3", "%C4%E3"},
      {__LINE__, "100%", "100%"},
      {__LINE__, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(EscapeClientText(c.in), c.out);
  }
}

TEST(AccessRecordText, HostNameFieldStopsAtNulOr32Bytes) {
  std::array<std::uint8_t, 32> e{};
  EXPECT_EQ(HostNameField(e), "");
  const std::string name = "www.example.com";
  std::copy(name.begin(), name.end(), e.begin());
  e[20] = 'z';  // beyond the NUL: not part of the name
  EXPECT_EQ(HostNameField(e), name);
  e.fill('a');
  EXPECT_EQ(HostNameField(e), std::string(32, 'a'));
}

TEST(AccessRecordText, RecordAndUrlLines) {
  EXPECT_EQ(AccessRecordText(true, "u1", "10.0.1.5", "2023-11-14 22:13:20", "2023-11-14 22:15:50", "[a-tcp-80]"),
            "u1\t10.0.1.5\t2023-11-14 22:13:20\t2023-11-14 22:15:50\t[a-tcp-80]\r\n");
  EXPECT_EQ(AccessRecordText(false, "u1", "10.0.1.5", "S", "E", "[a-tcp-80][b-icmp]"),
            "用户名：u1，使用IP地址：10.0.1.5，开始时间：S，结束时间：E。\r\n"
            "      访问过的网站IP：[a-tcp-80][b-icmp]。\r\n");
  EXPECT_EQ(UrlLogLineText(true, "u1", "10.0.1.5", "T", "a.com/x"), "u1\t10.0.1.5\tT\t未知\ta.com/x\r\n");
  EXPECT_EQ(UrlLogLineText(false, "u1", "10.0.1.5", "T", "a.com/x"),
            "用户名：u1，使用IP地址：10.0.1.5，开始时间：T，结束时间：未知。\r\n"
            "      访问过的网站URL：a.com/x。\r\n");
}

TEST(AccessRecordText, BilledSeconds) {
  struct Case {
    int line;
    std::int64_t start, end;
    bool minus;
    std::uint32_t expected;
  } const cases[] = {
      {__LINE__, 1000, 1150, true, 90},   {__LINE__, 1000, 1100, true, 100}, {__LINE__, 1000, 1120, true, 120},
      {__LINE__, 1000, 1121, true, 61},   {__LINE__, 1000, 1150, false, 150}, {__LINE__, 1000, 900, false, 0},
      {__LINE__, 1000, 900, true, 0},     {__LINE__, 0, 0x1FFFFFFFFLL, false, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BilledSeconds(c.start, c.end, c.minus), c.expected);
  }
  CSessionRecord r;
  r.kilobytes = 10;
  r.bytes = 2047;
  EXPECT_EQ(KilobytesUsed(r), 11u);
}

// The seconds a guest waited for the driver to admit it again come off what its session is billed:
// earlier waits and, while it still waits, the time since its passage stopped; a wait never bills
// more than the session would be without it, and the minute off goes by the whole session.
TEST(AccessRecordText, BilledSecondsLeaveOutTheWaitForTheDriver) {
  // Seconds on the monotonic clock; the session starts at 1,000 s.
  struct Case {
    int line;
    std::int64_t unpassedSeconds, unpassedSince, end;
    bool minus;
    std::uint32_t expected;
  } const cases[] = {
      {__LINE__, 0, 0, 1150, false, 150},    {__LINE__, 40, 0, 1150, false, 110},
      {__LINE__, 0, 1100, 1150, false, 100}, {__LINE__, 40, 1100, 1150, false, 60},
      {__LINE__, 40, 1200, 1150, false, 110},  // a wait stamped after the end counts nothing of it
      {__LINE__, 40, 0, 1150, true, 50},     {__LINE__, 200, 0, 1150, false, 0},
      {__LINE__, 0, 1000, 1150, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CSessionRecord r;
    r.loginTime = 1700000000;  // the wall clock names the start and measures nothing
    r.billingStartMs = 1000000;
    r.unpassedMs = static_cast<std::uint64_t>(c.unpassedSeconds) * 1000;
    r.unpassedSinceMs = static_cast<std::uint64_t>(c.unpassedSince) * 1000;
    EXPECT_EQ(SessionBilledSeconds(r, static_cast<std::uint64_t>(c.end) * 1000, c.minus), c.expected);
  }
  // A wait ends where the driver passes the guest again, and adds to the earlier ones.
  CSessionRecord r;
  r.unpassedMs = 7000;
  r.EndUnpassedWait(1100000);
  EXPECT_EQ(r.unpassedMs, 7000u);
  r.unpassedSinceMs = 1100000;
  r.EndUnpassedWait(1130000);
  EXPECT_EQ(r.unpassedSinceMs, 0u);
  EXPECT_EQ(r.unpassedMs, 37000u);
}

// Where a session's bill ends: the first moment its end was decided (a logout read), the last activity
// of an idle-expired session or a fixed host when that came first, else now; on both clocks at once.
TEST(AccessRecordText, TheBillEndsWhereTheSessionsEndWasDecided) {
  struct Case {
    int line;
    std::uint64_t stoppedMs;  // 0: no end decided yet
    bool idle;
    std::int64_t endTime;
    std::uint64_t endMs;
  } const cases[] = {
      {__LINE__, 0, false, 5000, 90000},     {__LINE__, 70000, false, 3070, 70000},
      {__LINE__, 0, true, 1040, 40000},      {__LINE__, 70000, true, 1040, 40000},
      {__LINE__, 30000, true, 3030, 30000},  // the logout was read before the last activity counted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CSessionRecord r;
    r.billingStartMs = 10000;
    r.lastActivity = 1040;
    r.lastActivityMonotonicMs = 40000;
    r.idleExpired = c.idle ? 1 : 0;
    if (c.stoppedMs != 0) {
      r.StopBillingAt(3000 + static_cast<std::int64_t>(c.stoppedMs / 1000), c.stoppedMs);
      r.StopBillingAt(4000, c.stoppedMs + 5000);  // a repeat changes nothing
    }
    const CSessionRecord::BillEnd end = r.BilledEnd(5000, 90000);
    EXPECT_EQ(end.time, c.endTime);
    EXPECT_EQ(end.ms, c.endMs);
  }
}

TEST(AccessRecordText, ArpSpoofingLine) {
  const MacAddress a{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const MacAddress b{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};
  EXPECT_EQ(ArpSpoofingLine("张三", a, b, "未知"),
            "发现疑似ARP病毒情况，客户机MAC地址中途改变。被攻击客户机帐号：张三。"
            "被攻击客户机MAC地址：00-11-22-33-44-55。病毒电脑MAC地址：aa-bb-cc-dd-ee-0f。"
            "病毒电脑帐号：未知。\r\n");
}

}  // namespace
}  // namespace qor
