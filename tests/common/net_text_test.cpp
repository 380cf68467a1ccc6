#include "console/common/net_text.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "console/common/program_folder.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

TEST(NetText, AddressesParseStrictly) {
  EXPECT_EQ(AddressText(htonl(0xC0A80001)), "192.168.0.1");
  EXPECT_EQ(ParseAddress("192.168.0.1"), htonl(0xC0A80001));
  EXPECT_EQ(ParseAddress("0.0.0.0"), 0u);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 ", "a.b.c.d", "0001.2.3.4",
                          "1.2.3.-4"}) {
    EXPECT_EQ(ParseAddress(bad), std::nullopt) << bad;
  }
}

TEST(NetText, MacTextsParseStrictly) {
  const MacAddress mac{0x00, 0x1a, 0x2B, 0xff, 0x10, 0x01};
  EXPECT_EQ(MacText(mac), "00-1a-2b-ff-10-01");
  EXPECT_EQ(ParseMac("00-1A-2b-ff-10-01"), mac);
  EXPECT_EQ(ParseMac("00:1a:2b:ff:10:01"), mac);
  for (const char* bad : {"", "00-1a-2b-ff-10", "00-1a-2b-ff-10-0g", "00-1a:2b-ff-10-01", "001a2bff1001aaaaa"}) {
    EXPECT_EQ(ParseMac(bad), std::nullopt) << bad;
  }
}

TEST(ProgramFolder, HomeIsMadeAbsoluteWithTrailingSlash) {
  test::TempHome home;
  EXPECT_EQ(ProgramFolder(), home.Path());
  ::setenv("QOR_HOME", "relative/dir", 1);
  const std::string folder = ProgramFolder();
  EXPECT_EQ(folder.front(), '/');
  EXPECT_TRUE(folder.ends_with("/relative/dir/"));
  ::unsetenv("QOR_HOME");
  EXPECT_EQ(ProgramFolder(), ExecutableFolder());
  EXPECT_EQ(ProgramFolder().back(), '/');
}

}  // namespace
}  // namespace qor
