// The fixed-pass hosts sent to the driver (its group-23 list) and the sessions of hosts that pass
// without a login.
#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "tests/engine/admission_fixture.h"

namespace qor {
namespace {

using test::AdmissionTest;
using test::Ip;

struct FreeIpRow {
  FreeIpRow(std::string a, std::string n = "", std::uint32_t d = 0, std::uint32_t u = 0)
      : address(std::move(a)), name(std::move(n)), down(d), up(u) {}
  std::string address;
  std::string name;
  std::uint32_t down;
  std::uint32_t up;
};

class FixedHostTest : public AdmissionTest {
 protected:
  void SetFreeIps(const std::vector<FreeIpRow>& rows) {
    Exec("delete from freeip");
    std::string values;
    for (const FreeIpRow& r : rows) {
      values += (values.empty() ? "" : ",") + ("('" + r.address + "','" + r.name + "'," + std::to_string(r.down) +
                                               "," + std::to_string(r.up) + ")");
    }
    if (!values.empty()) Exec("insert into freeip(ipaddr,name,banddown,bandup) values" + values);
  }
  int Admit(const std::string& address, const std::string& mac) {
    const auto m = ParseMac(mac).value();
    const std::uint8_t entry[7] = {m[0], m[1], m[2], m[3], m[4], m[5], 1};
    return view_->AdmitFixedHost(Ip(address), std::span<const std::uint8_t, 7>(entry));
  }
  // The `login` row of an address: userid and type.
  std::string LoginRow(const std::string& address) {
    return PortalRows("select userid,type from login where ipaddr='" + address + "'");
  }
};

TEST_F(FixedHostTest, FreeIpRowsAsTheDriverReceivesThem) {
  StartBilling();
  struct Case {
    int line;
    std::vector<FreeIpRow> rows;
    std::vector<std::string> sent;
  };
  const std::vector<std::string> three = {"192.168.1.10", "192.168.1.11", "192.168.1.12"};
  const Case cases[] = {
      {__LINE__, {{"192.168.1.10-192.168.1.12"}}, three},
      {__LINE__, {{"192.168.1.10-12"}}, three},
      {__LINE__, {{"192.168.1.12-10"}}, {}},
      {__LINE__, {{"10.0.0.254-4000000000"}}, {"10.0.0.254", "10.0.0.255"}},
      {__LINE__, {{"10.0.0.2"}, {"192.168.0.1"}}, {"192.168.0.1", "10.0.0.2"}},
      {__LINE__, {{"0.0.0.0"}, {"abc"}, {"1.2.3.4.5"}, {"255.255.255.255"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetFreeIps(c.rows);
    view_->SendFixedHostsToDriver();
    EXPECT_EQ(SimList("fixedHosts"), c.sent);
  }

  // A single row renames an address of a range; overlapping ranges keep the first row's entry.
  SetFreeIps({{"192.168.1.10-12", "", 100, 200}, {"192.168.1.11", "前台", 300, 400}, {"192.168.1.12-13", "", 500, 600}});
  view_->SendFixedHostsToDriver();
  EXPECT_EQ(SimList("fixedHosts"),
            (std::vector<std::string>{"192.168.1.10", "192.168.1.11", "192.168.1.12", "192.168.1.13"}));
  const auto renamed = view_->FixedHosts().Find(Ip("192.168.1.11"));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "前台");
  EXPECT_EQ(renamed->down, 300u);
  EXPECT_EQ(view_->FixedHosts().Find(Ip("192.168.1.12"))->down, 100u);

  // 4,097 addresses: the 4,096 first in the driver's order are sent.
  std::vector<FreeIpRow> many;
  for (int b = 0; b <= 16; ++b) many.push_back({"10.1." + std::to_string(b) + ".1-241"});
  SetFreeIps(many);
  view_->SendFixedHostsToDriver();
  const std::vector<std::string> sent = SimList("fixedHosts");
  ASSERT_EQ(sent.size(), 4096u);
  EXPECT_EQ(sent.front(), "10.1.0.1");
  EXPECT_EQ(sent.back(), "10.1.15.241");
  EXPECT_TRUE(notifier_.messages.empty());
}

TEST_F(FixedHostTest, HostsThatPassWithoutALogin) {
  view_->Basic().accessRules = 1;
  view_->Basic().bandwidthManagement = 1;
  StartBilling();
  AddUser("office", "u-office", "包月");
  AddUser("longpc", "a一二三四五六七八九十", "固定通过包月");
  Exec("insert into useracl1(userid,mode) values('u-office','1')");
  Exec("insert into userband(loginname,banddown,bandup) values('office',300000,150000)");
  Exec("insert into usersocket(loginname,socket) values('office',40)");
  Exec("insert into freemac(mac,name) values('00-00-00-00-0f-01','前台'),('00-00-00-00-0f-02','office'),"
       "('00-00-00-00-0f-04','longpc')");
  SetFreeIps({{"10.10.0.3-5", "", 200000, 100000}, {"10.10.0.4", "", 70000, 30000}});
  view_->SendFreeMacsToDriver();
  view_->SendFixedHostsToDriver();

  struct Case {
    int line;
    std::string address, mac;
    std::string loginName, userId, userType;
    std::uint32_t recorded;
    std::string loginRow;     // userid and type of the `login` row
    bool rules;               // the driver holds the account's rules
    std::int64_t down, up;    // the limits the driver holds, -1 none
    std::int64_t connections; // -1 none
  };
  const Case cases[] = {
      {__LINE__, "10.10.0.1", "00-00-00-00-0f-01", "前台", "前台", "固定通过", 0, "内部员工\t固定通过", false, -1, -1, -1},
      {__LINE__, "10.10.0.2", "00-00-00-00-0f-02", "office", "u-office", "包月", 1, "u-office\t包月", true, 300000,
       150000, 40},
      {__LINE__, "10.10.0.3", "00-00-00-00-0f-03", "内部员工", "内部员工", "固定通过", 0, "内部员工\t固定通过", false,
       200000, 100000, -1},
      // In both lists: the free MAC's name, and not the list's bandwidth.
      {__LINE__, "10.10.0.4", "00-00-00-00-0f-01", "前台", "前台", "固定通过", 0, "内部员工\t固定通过", false, -1, -1,
       -1},
      // An account's texts are cut to 20 and 8 GBK bytes on a character boundary.
      {__LINE__, "10.10.0.5", "00-00-00-00-0f-04", "longpc", "a一二三四五六七八九", "固定通过", 1,
       "a一二三四五六七八九\t固定通过", false, -1, -1, -1},
      // A MAC the driver has not learnt matches no free MAC entry.
      {__LINE__, "10.10.0.6", "00-00-00-00-00-00", "内部员工", "内部员工", "固定通过", 0, "内部员工\t固定通过", false,
       -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(Admit(c.address, c.mac), 1);
    const CSessionRecord* r = view_->Table().RecordOf(Ip(c.address));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fixedHost, 1u);
    EXPECT_EQ(r->loginName, c.loginName);
    EXPECT_EQ(r->userId, c.userId);
    EXPECT_EQ(r->userType, c.userType);
    EXPECT_EQ(r->recorded, c.recorded);
    EXPECT_EQ(r->timeAtLogin, 0u);
    EXPECT_EQ(r->groupHolder, nullptr);
    EXPECT_LE(GbkFromUtf8(r->userId).size(), 20u);
    EXPECT_EQ(LoginRow(c.address), c.loginRow);
    const QJsonObject client = SimClient(c.address);
    EXPECT_FALSE(client.value("admitted").toBool());  // the driver passes it already
    EXPECT_EQ(!client.value("rules").isNull() && !client.isEmpty(), c.rules);
    const QJsonValue limits = client.value("limits");
    EXPECT_EQ(limits.isObject() ? limits.toObject().value("down").toInteger() : -1, c.down);
    EXPECT_EQ(limits.isObject() ? limits.toObject().value("up").toInteger() : -1, c.up);
    const std::int64_t connections = limits.isObject() ? limits.toObject().value("connections").toInteger() : 0;
    EXPECT_EQ(connections == 0 ? -1 : connections, c.connections);
    EXPECT_EQ(r->bandwidth, c.down < 0 ? 0u : static_cast<std::uint32_t>(c.down));
    EXPECT_EQ(frame_.countTexts.back(), std::to_string(view_->OnlineList().RowCount()));
  }
  // "a" and ten two-byte characters are 21 bytes: the cut leaves 19.
  EXPECT_EQ(GbkFromUtf8(view_->Table().RecordOf(Ip("10.10.0.5"))->userId).size(), 19u);
  ExpectConsistent();
  EXPECT_TRUE(upnp_.allowed.empty());
  EXPECT_EQ(SimCalls("c1"), 0);
}

TEST_F(FixedHostTest, WithoutBandwidthManagementNoLimitsAreSent) {
  view_->Basic().mode = 1;  // bridge: no connection limit either
  StartBilling();
  AddUser("office", "u-office");
  Exec("insert into userband(loginname,banddown,bandup) values('office',300000,150000)");
  Exec("insert into usersocket(loginname,socket) values('office',40)");
  Exec("insert into freemac(mac,name) values('00-00-00-00-0f-02','office')");
  SetFreeIps({{"10.11.0.1", "", 200000, 100000}});
  view_->SendFreeMacsToDriver();
  view_->SendFixedHostsToDriver();
  ASSERT_EQ(Admit("10.11.0.1", "00-00-00-00-0f-09"), 1);
  ASSERT_EQ(Admit("10.11.0.2", "00-00-00-00-0f-02"), 1);
  EXPECT_TRUE(SimClient("10.11.0.1").isEmpty());
  EXPECT_TRUE(SimClient("10.11.0.2").isEmpty());
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.11.0.2"))->userId, "u-office");

  // Refused: a full list (with a moreuser.txt line), 0 and broadcast (without), an online address.
  EXPECT_EQ(Admit("10.11.0.1", "00-00-00-00-0f-09"), 0);
  EXPECT_EQ(Admit("0.0.0.0", "00-00-00-00-0f-09"), 0);
  EXPECT_EQ(Admit("255.255.255.255", "00-00-00-00-0f-09"), 0);
  EXPECT_EQ(MoreUserLines(), 0);
  FillWithRadiusRows(MAX_SESSIONS);
  EXPECT_EQ(Admit("10.11.0.3", "00-00-00-00-0f-09"), 0);
  EXPECT_EQ(MoreUserLines(), 1);
  EXPECT_EQ(LoginRows("10.11.0.3"), 0);
  ExpectConsistent();
}

}  // namespace
}  // namespace qor
