#include "console/access/manage_client_command.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "console/access/portal_reply.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"

namespace qor {
namespace {

using Drop = PortalCommandDrop;
using Kind = PortalCommand::Kind;

const std::string END = "</data>\r\n";

struct CommandCase {
  int line;
  std::string datagram;  // bytes as sent
  Drop drop;
  // The fields of a command that passes: kind, address text, user id, type, time, flow, MAC.
  Kind kind = Kind::Login;
  std::string address = "";
  std::string userId = "";
  std::string userType = "";
  std::int32_t time = 0;
  std::int32_t flow = 0;
  std::string mac = "";
};

TEST(PortalCommandParse, FieldsAreCheckedInBytesAndInOrder) {
  const std::string login = "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=3600><dt=500><mc=00-11-22-33-44-55>" + END;
  const std::vector<CommandCase> cases = {
      {__LINE__, login, Drop::None, Kind::Login, "10.0.0.5", "u1", "1", 3600, 500, "00-11-22-33-44-55"},
      {__LINE__, "<data=1><mc=><dt=5><tm=7><tp=" + GbkFromUtf8("包月") + "><id=u1><ip=10.0.0.6>" + END, Drop::None,
       Kind::Login, "10.0.0.6", "u1", "包月", 7, 5, ""},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=1><dt=2><mc=00-AA-BB-CC-DD-EE>" + END, Drop::None,
       Kind::Login, "10.0.0.5", "u1", "1", 1, 2, "00-aa-bb-cc-dd-ee"},
      {__LINE__, END + "<data=2><ip=010.000.001.009>", Drop::None, Kind::Logout, "10.0.1.9"},
      {__LINE__, "<data=3><dt=9><tm=+42><id=" + GbkFromUtf8("用户甲") + ">" + END, Drop::None, Kind::TopUp, "",
       "用户甲", "", 42, 9},
      {__LINE__, "<data=3><id=" + std::string(20, 'i') + "><tm=99999999><dt=0>" + END, Drop::None, Kind::TopUp, "",
       std::string(20, 'i'), "", 99999999, 0},
      // The frame and the command.
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=1><dt=2><mc=>", Drop::NoFrame},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=1><dt=2><mc=></data>\n", Drop::NoFrame},
      {__LINE__, "<ip=10.0.0.5>" + END, Drop::NoFrame},
      {__LINE__, std::string("<data=2><ip=10.0.0.5>\0", 22) + END, Drop::NoFrame},
      {__LINE__, "<data=4><ip=10.0.0.5><id=u1><tp=1><tm=1><dt=2><mc=>" + END, Drop::UnknownCommand},
      {__LINE__, END + "<data=", Drop::UnknownCommand},
      // The address.
      {__LINE__, "<data=2><ip=300.1.1.1>" + END, Drop::BadAddress},
      {__LINE__, "<data=2><ip=abc>" + END, Drop::BadAddress},
      {__LINE__, "<data=2><ip=>" + END, Drop::BadAddress},
      {__LINE__, "<data=2><ip=0.0.0.0>" + END, Drop::BadAddress},
      {__LINE__, "<data=2><ip=255.255.255.255>" + END, Drop::BadAddress},
      {__LINE__, "<data=2><ip=0010.0.0.1>" + END, Drop::BadAddress},
      {__LINE__, "<data=2><ip=010.010.010.0100>" + END, Drop::BadAddress},  // 16 bytes
      {__LINE__, "<data=1><id=u1><tp=1><tm=1><dt=2><mc=>" + END, Drop::BadAddress},
      // Texts: lengths in bytes, and GBK only.
      {__LINE__, "<data=3><id=" + std::string(21, 'i') + "><tm=1><dt=1>" + END, Drop::BadUserId},
      {__LINE__, "<data=3><id=><tm=1><dt=1>" + END, Drop::BadUserId},
      {__LINE__, "<data=3><id=\x81\x20><tm=1><dt=1>" + END, Drop::BadUserId},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=123456789><tm=1><dt=2><mc=>" + END, Drop::BadUserType},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=\xff><tm=1><dt=2><mc=>" + END, Drop::BadUserType},
      // Numbers: 1 to 8 bytes.
      {__LINE__, "<data=3><id=u1><tm=123456789><dt=1>" + END, Drop::BadTime},
      {__LINE__, "<data=3><id=u1><tm=><dt=1>" + END, Drop::BadTime},
      {__LINE__, "<data=3><id=u1><tm=1><dt=123456789>" + END, Drop::BadFlow},
      {__LINE__, "<data=3><id=u1><tm=1>" + END, Drop::BadFlow},
      // Negative numbers: a login without credit is refused (its time would read as "not metered"), a
      // top-up's are taken off.
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=-5><dt=0><mc=>" + END, Drop::NoCredit},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=3600><dt= -1><mc=>" + END, Drop::NoCredit},
      // "-0", a portal's rounding of an account just overdrawn, is no credit either: as 0 it was "not
      // metered". A top-up's "-0" takes off nothing.
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=-0><dt=0><mc=>" + END, Drop::NoCredit},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=3600><dt= -0\r\n><mc=>" + END, Drop::NoCredit},
      {__LINE__, "<data=3><id=u1><tm=-0><dt=+0>" + END, Drop::None, Kind::TopUp, "", "u1", "", 0, 0},
      // A value that is no number is no credit either (read leniently it was 0, "not metered").
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=-0><dt=abc><mc=>" + END, Drop::NoCredit},
      {__LINE__, "<data=3><dt=9><tm= 42abc><id=u1>" + END, Drop::NoCredit},
      {__LINE__, "<data=3><id=u1><tm=-50><dt=-9999999>" + END, Drop::None, Kind::TopUp, "", "u1", "", -50,
       -9999999},
      // The MAC: at most 20 bytes, and its ">".
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=1><dt=2><mc=" + std::string(21, 'm') + ">" + END,
       Drop::BadMac},
      {__LINE__, END + "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=1><dt=2><mc=00-11", Drop::BadMac},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=1><dt=2>" + END, Drop::BadMac},
      // A field's name inside another field's value is no field: a user id "atm=0" is not the time.
      {__LINE__, "<data=1><ip=10.0.0.5><id=atm=0><tp=1><tm=-5><dt=0><mc=>" + END, Drop::NoCredit},
      {__LINE__, "<data=1><id=ip=10.0.0.9><ip=10.0.0.5><tp=tm=0><tm=3600><dt=500><mc=>" + END, Drop::None,
       Kind::Login, "10.0.0.5", "ip=10.0.0.9", "tm=0", 3600, 500, ""},
      {__LINE__, "<data=3><id=u<dt=0><tm=1>\r\n<dt=7>" + END, Drop::None, Kind::TopUp, "", "u<dt=0", "", 1, 7},
      // A field given twice has no one value: a ">" let into a user id makes a field of what follows it.
      {__LINE__, "<data=1><ip=10.0.0.5><id=x><tm=0><tp=1><tm=3600><dt=500><mc=>" + END, Drop::NoCredit},
      {__LINE__, "<data=1><ip=10.0.0.5><id=x><dt=0><tp=1><tm=3600><dt=500><mc=>" + END, Drop::NoCredit},
      {__LINE__, "<data=3><id=x><tm=5><dt=0><tm=3600><dt=500>" + END, Drop::NoCredit},
      {__LINE__, "<data=1><ip=10.0.0.5><id=x><ip=10.0.0.9><tp=1><tm=3600><dt=500><mc=>" + END, Drop::BadAddress},
      {__LINE__, "<data=1><ip=10.0.0.5><id=x><tp=9><tp=1><tm=3600><dt=500><mc=>" + END, Drop::BadUserType},
      {__LINE__, "<data=1><ip=10.0.0.5><id=x><mc=><tp=1><tm=3600><dt=500><mc=00-11-22-33-44-55>" + END,
       Drop::BadMac},
      // Fields separated by blanks, tabs or line ends rather than by ">": each is found where it starts.
      {__LINE__, "<data=1 ip=10.0.0.5> id=u1> tp=1> tm= 3600> dt=500 > mc=>" + END, Drop::None, Kind::Login,
       "10.0.0.5", "u1", "1", 3600, 500, ""},
      {__LINE__, "<data=3\r\nid=u1>\r\ntm=60>\tdt=0>\r\n" + END, Drop::None, Kind::TopUp, "", "u1", "", 60, 0},
      {__LINE__, "<data=2 <ip=10.0.0.7>" + END, Drop::None, Kind::Logout, "10.0.0.7"},
      // ... but never inside a value, which runs from its "=" to the next ">": a user id holding
      // " tm=", " dt=" or "<" is that user id, and a command without its own field misses it, whatever
      // its values hold (a user id "a tm=0" once let a guest in unmetered).
      {__LINE__, "<data=1><ip=10.0.0.5><id=a tm=0><tp=1><tm=3600><dt=500><mc=>" + END, Drop::None, Kind::Login,
       "10.0.0.5", "a tm=0", "1", 3600, 500, ""},
      {__LINE__, "<data=1><ip=10.0.0.5><id=a tm=0><tp=1><dt=500><mc=>" + END, Drop::BadTime},
      {__LINE__, "<data=1><ip=10.0.0.5><id=a <tm=0><tp=1><dt=500><mc=>" + END, Drop::BadTime},
      {__LINE__, "<data=1><ip=10.0.0.5><id=a<tm=0><tp=1><dt=500><mc=>" + END, Drop::BadTime},
      {__LINE__, "<data=1><ip=10.0.0.5><id=\ttm=0\r\ndt=0><tp=1><mc=>" + END, Drop::BadTime},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1 tm=0><dt=500><mc=>" + END, Drop::BadTime},
      {__LINE__, "<data=1><ip=10.0.0.5><id=a dt=0><tp=1><tm=60><mc=>" + END, Drop::BadFlow},
      {__LINE__, "<data=1><ip=10.0.0.5><id=a mc=><tp=1><tm=60><dt=0>" + END, Drop::BadMac},
      {__LINE__, "<data=2><id=a ip=10.0.0.5>" + END, Drop::BadAddress},
      {__LINE__, "<data=3><id=a tm=0 dt=0>" + END, Drop::BadTime},
      {__LINE__, "<data=3 id=a tm=0> dt=0>" + END, Drop::BadTime},
      {__LINE__, "<data=3><x tm=0><id=u1><dt=0>" + END, Drop::BadTime},
      {__LINE__, "<data=3><id=a <b dt=1><tm=60><dt=7>" + END, Drop::None, Kind::TopUp, "", "a <b dt=1", "", 60, 7},
      {__LINE__, "<data=3><id=u1><tm=60><dt=0 dt=99>" + END, Drop::NoCredit},
      // A ">" inside a user id ends it there, and what follows is no field: the user id is not all
      // there and is no account's (read as "a", it was another account's).
      {__LINE__, "<data=1><ip=10.0.0.5><id=a>b><tp=1><tm=3600><dt=500><mc=>" + END, Drop::BadUserId},
      {__LINE__, "<data=1><ip=10.0.0.5><id=a> b><tp=1><tm=3600><dt=500><mc=>" + END, Drop::BadUserId},
      {__LINE__, "<data=3><id=a>><tm=60><dt=0>" + END, Drop::BadUserId},
      // One datagram, one command: two cannot be told from a value that let a second frame in, and
      // their fields would mix (today's logout was lost behind a top-up without a word).
      {__LINE__, "<data=2><ip=10.0.0.5>" + END + "<data=2><ip=10.0.0.6>" + END, Drop::SeveralCommands},
      {__LINE__, "<data=3><id=u1><tm=60><dt=0>" + END + "<data=2><ip=10.0.0.6>" + END, Drop::SeveralCommands},
      {__LINE__, "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=60><dt=0><mc=><data=3>" + END, Drop::SeveralCommands},
      // The first failing check decides.
      {__LINE__, "<data=1><ip=abc><id=><tp=><tm=><dt=>" + END, Drop::BadAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Drop why = Drop::None;
    const auto command = ParsePortalCommand(c.datagram, &why);
    EXPECT_EQ(why, c.drop);
    ASSERT_EQ(command.has_value(), c.drop == Drop::None);
    if (!command) continue;
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->addressText, c.address);
    if (!c.address.empty()) {
      EXPECT_EQ(command->address, ParseAddress(c.address).value());
    }
    EXPECT_EQ(command->userId, c.userId);
    EXPECT_EQ(command->userType, c.userType);
    EXPECT_EQ(command->time, c.time);
    EXPECT_EQ(command->flow, c.flow);
    EXPECT_EQ(command->mac, c.mac);
  }
}

// Every shape of value a careless portal or a fuzzer may hand in, through the command parser (tm= and
// dt= of a login and of a top-up) and the check answer reader (remaintime and remaindata): a value is
// taken only as written, with the blanks and line ends a portal prints around it; nothing else gives
// an allowance, least of all 0 ("not metered", which "-0" once gave) or a wrapped or saturated one.
TEST(PortalCommandParse, PortalValueTable) {
  struct ValueCase {
    int line;
    std::string text;
    std::optional<std::int64_t> value;  // the number written; nothing: no number at all
    bool credit;                         // taken as a remaining allowance: written without a minus sign
  };
  const ValueCase cases[] = {
      {__LINE__, "3600", 3600, true},
      {__LINE__, "0", 0, true},  // the portal's own "not metered"
      // A "+" means what no sign means, in a command as in a check answer.
      {__LINE__, "+100", 100, true},
      {__LINE__, "+0", 0, true},
      {__LINE__, "+3600", 3600, true},
      // A minus sign: a login's and a check's no credit, "-0" too; a top-up's deduction.
      {__LINE__, "-0", 0, false},
      {__LINE__, "-00", 0, false},
      {__LINE__, "-5", -5, false},
      {__LINE__, " -0 ", 0, false},
      {__LINE__, "\r\n-0\r\n", 0, false},
      {__LINE__, "00000042", 42, true},
      {__LINE__, "99999999", 99999999, true},
      // Blanks, tabs and line ends around the number, as a pretty-printing portal writes it.
      {__LINE__, " 5", 5, true},
      {__LINE__, "5 ", 5, true},
      {__LINE__, "\t5", 5, true},
      {__LINE__, "5\r\n", 5, true},
      {__LINE__, " 3600", 3600, true},
      {__LINE__, "3600\r\n", 3600, true},
      {__LINE__, "\r\n3600\r\n", 3600, true},
      {__LINE__, "\n  +60\n", 60, true},
      {__LINE__, std::string("\r\n    3600\r\n  ") + std::string(300, ' '), 3600, true},
      // Anything else around or inside it is no number.
      {__LINE__, "abc", std::nullopt, false},
      {__LINE__, "", std::nullopt, false},
      {__LINE__, " ", std::nullopt, false},
      {__LINE__, "\r\n", std::nullopt, false},
      {__LINE__, "-", std::nullopt, false},
      {__LINE__, "+", std::nullopt, false},
      {__LINE__, "- 5", std::nullopt, false},
      {__LINE__, "+ 5", std::nullopt, false},
      {__LINE__, "--5", std::nullopt, false},
      {__LINE__, "+-5", std::nullopt, false},
      {__LINE__, "++5", std::nullopt, false},
      {__LINE__, "0x10", std::nullopt, false},
      {__LINE__, "1e3", std::nullopt, false},
      {__LINE__, "1.5", std::nullopt, false},
      {__LINE__, "1 000", std::nullopt, false},
      {__LINE__, "36 00", std::nullopt, false},
      {__LINE__, "3600x", std::nullopt, false},
      {__LINE__, "12abc", std::nullopt, false},
      {__LINE__, "\v5", std::nullopt, false},
      {__LINE__, "5\f", std::nullopt, false},
      {__LINE__, "\xa3\xb1", std::nullopt, false},      // a full-width "1" in GBK
      {__LINE__, "\xa1\xa1" "5", std::nullopt, false},  // after a full-width space
      {__LINE__, "2147483647", 2147483647, true},
      {__LINE__, "2147483648", std::nullopt, false},
      {__LINE__, "4294967295", std::nullopt, false},
      {__LINE__, "4294967296", std::nullopt, false},
      {__LINE__, "18446744073709551616", std::nullopt, false},  // 20 digits
      {__LINE__, "99999999999999999999", std::nullopt, false},
      {__LINE__, "-99999999999999999999", std::nullopt, false},
      // Longer than a tag's text is kept: the whole value is read, never the zeros it was cut to.
      {__LINE__, std::string(1023, '0') + "x", std::nullopt, false},
      {__LINE__, std::string(1100, '0') + "5", 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE("value \"" + c.text + "\"");
    // The command parser: tm= and dt= hold 1 to 8 bytes, blanks included; a longer value drops the
    // command as well.
    const bool fits = !c.text.empty() && c.text.size() <= 8;
    for (const bool time : {true, false}) {
      const std::string tm = time ? c.text : "60";
      const std::string dt = time ? "500" : c.text;
      Drop why = Drop::None;
      const auto login =
          ParsePortalCommand("<data=1><ip=10.0.0.5><id=u1><tp=1><tm=" + tm + "><dt=" + dt + "><mc=>" + END, &why);
      ASSERT_EQ(login.has_value(), fits && c.value && c.credit);
      if (login) {
        EXPECT_EQ(time ? login->time : login->flow, *c.value);
      } else {
        EXPECT_EQ(why, fits ? Drop::NoCredit : time ? Drop::BadTime : Drop::BadFlow);
      }
      const auto topUp = ParsePortalCommand("<data=3><id=u1><tm=" + tm + "><dt=" + dt + ">" + END, &why);
      ASSERT_EQ(topUp.has_value(), fits && c.value.has_value());
      if (topUp) {
        EXPECT_EQ(time ? topUp->time : topUp->flow, *c.value);
      }
    }
    // The check answer reader: a present value that is a credit is taken, anything else refuses the
    // pass and sets neither allowance.
    const bool taken = c.value && c.credit;
    for (const bool time : {true, false}) {
      const std::string body = "<pass>true</pass>" + std::string(time ? "<remaintime>" : "<remaindata>") + c.text +
                               (time ? "</remaintime>" : "</remaindata>") +
                               (time ? "<remaindata>7</remaindata>" : "<remaintime>7</remaintime>");
      std::uint32_t remainingTime = 11;
      std::uint32_t remainingFlow = 13;
      ASSERT_EQ(ReadPortalRemaining(body, remainingTime, remainingFlow), taken);
      if (taken) {
        EXPECT_EQ(time ? remainingTime : remainingFlow, static_cast<std::uint32_t>(*c.value));
        EXPECT_EQ(time ? remainingFlow : remainingTime, 7u);
      } else {
        EXPECT_EQ(remainingTime, 11u);
        EXPECT_EQ(remainingFlow, 13u);
      }
    }
  }
  // An absent tag keeps the caller's preset, as before.
  std::uint32_t remainingTime = 11;
  std::uint32_t remainingFlow = 13;
  EXPECT_TRUE(ReadPortalRemaining("<pass>true</pass><remaintime>60</remaintime>", remainingTime, remainingFlow));
  EXPECT_EQ(remainingTime, 60u);
  EXPECT_EQ(remainingFlow, 13u);
  // A tag opened and never closed is a page cut off in its value: refused, not "none given".
  EXPECT_FALSE(ReadPortalRemaining("<pass>true</pass><remaintime>60", remainingTime, remainingFlow));
  EXPECT_FALSE(ReadPortalRemaining("<pass>true</pass><remaintime>60</remaintime><remaindata>5", remainingTime,
                                   remainingFlow));
}

}  // namespace
}  // namespace qor
