#include "console/common/network_settings_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace qor {
namespace {

TEST(DriverPropertiesFile, OptionsNeedTheirWholeLine) {
  struct Case {
    int line;
    std::string bytes;
    int fragement, natType, manageSocket;
  } cases[] = {
      {__LINE__, "fragement=1\r\nnattype=1\r\nmanagesocket=1\r\n", 1, 1, 1},
      {__LINE__, "# options\r\nnattype=1\r\n", 0, 1, 0},
      {__LINE__, "nattype=1\r\nfragement=1", 0, 1, 0},   // the last line without its line end
      {__LINE__, "fragement=1\nnattype=1\n", 0, 0, 0},   // LF alone is not the line
      {__LINE__, "Fragement=1\r\n", 0, 0, 0},            // case-sensitive
      {__LINE__, "xmanagesocket=1\r\n", 0, 0, 1},        // found anywhere in the text
      {__LINE__, "fragement=0\r\n", 0, 0, 0},
      {__LINE__, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const DriverProperties p = ParseDriverProperties(c.bytes);
    EXPECT_EQ(p.fragement, c.fragement);
    EXPECT_EQ(p.natType, c.natType);
    EXPECT_EQ(p.manageSocket, c.manageSocket);
  }

  test::TempHome home;
  EXPECT_EQ(ReadDriverProperties(home.Path()).natType, 0) << "no file: all off";
  // Only the first 1,023 bytes are read.
  home.Write("property.txt", std::string(1010, '#') + "nattype=1\r\n");
  EXPECT_EQ(ReadDriverProperties(home.Path()).natType, 1);
  home.Write("property.txt", std::string(1020, '#') + "nattype=1\r\n");
  EXPECT_EQ(ReadDriverProperties(home.Path()).natType, 0);
}

TEST(WanListFile, FirstLineGivesTheConnection) {
  struct Case {
    int line;
    std::string bytes;
    std::optional<std::string> name;  // nothing: no WAN connection
    bool adsl;
  } cases[] = {
      {__LINE__, "eth1->Intel PRO/1000\r\n", "eth1", false},
      {__LINE__, "ppp0->WAN Miniport,adsl\r\n", "ppp0", true},
      {__LINE__, "my wan->Realtek,adsl\r\neth2->x\r\n", "my wan", true},  // a blank stays in the name
      {__LINE__, "eth1,other->x\r\n", "eth1", false},                    // cut at the first ","
      {__LINE__, "eth1->a,b,adsl\r\n", "eth1", true},
      {__LINE__, "eth1\r\n", "eth1", false},                             // no "->": the whole line
      {__LINE__, "eth1,x\r\n", "eth1", false},
      {__LINE__, "eth1->x", "eth1", false},                              // no line end after the last line
      {__LINE__, "\r\neth1->x,adsl", "eth1", true},
      // Every line-end style, a byte-order mark and blank lines before the WAN line (a file edited
      // by hand) name the same connection.
      {__LINE__, "eth1->x\n", "eth1", false},
      {__LINE__, "eth1->x,adsl\r", "eth1", true},
      {__LINE__, "\xEF\xBB\xBF" "eth1->x\r\n", "eth1", false},
      {__LINE__, "\r\n  \t\n\neth1->x\r\n", "eth1", false},
      {__LINE__, "\r\n\n", std::nullopt, false},
      {__LINE__, "\xEF\xBB\xBF", std::nullopt, false},
      {__LINE__, "", std::nullopt, false},
      {__LINE__, "\xcd\xf8\xbf\xa8->x\r\n", "网卡", false},               // GBK
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto wan = ParseWanConnection(c.bytes);
    ASSERT_EQ(wan.has_value(), c.name.has_value());
    if (!wan) continue;
    EXPECT_EQ(wan->name, *c.name);
    EXPECT_EQ(wan->adsl, c.adsl);
  }

  test::TempHome home;
  EXPECT_FALSE(ReadWanConnection(home.Path()));
  home.Write("wanif.txt", "wan0->veth,adsl\r\n");
  const auto wan = ReadWanConnection(home.Path());
  ASSERT_TRUE(wan);
  EXPECT_EQ(wan->name, "wan0");
  EXPECT_TRUE(wan->adsl);
  // The only line without its line end reads like one with it.
  home.Write("wanif.txt", "wan0->veth");
  EXPECT_EQ(ReadWanConnection(home.Path()).value_or(WanConnection{}).name, "wan0");
  // A first line longer than the part read is cut by the reader, not ended: no name from a part of it.
  home.Write("wanif.txt", std::string(1023, 'w') + "x->veth\r\n");
  EXPECT_FALSE(ReadWanConnection(home.Path()));
}

TEST(WanListFile, ListReadAndWritten) {
  // Text after the last line end is a line as well: a file without its final line end reads like one
  // with it.
  EXPECT_EQ(ParseWanList("a->x\r\n\r\nb->y,adsl\r\ntail"),
            (std::vector<std::string>{"a->x", "", "b->y,adsl", "tail"}));
  EXPECT_EQ(ParseWanList("a\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ParseWanList("a\nb"), ParseWanList("a\nb\r\n"));
  EXPECT_EQ(ParseWanList("\xEF\xBB\xBF" "a\r\rb\n\r\ntail"), (std::vector<std::string>{"a", "", "b", "", "tail"}));
  EXPECT_EQ(ParseWanList("no line end"), std::vector<std::string>{"no line end"});
  EXPECT_TRUE(ParseWanList("").empty());

  test::TempHome home;
  EXPECT_TRUE(ReadWanList(home.Path()).empty());
  home.Write("wanif.txt", "eth1->Intel");
  EXPECT_EQ(ReadWanList(home.Path()), std::vector<std::string>{"eth1->Intel"});
  // Beyond the 8,191 bytes read, the part of a line that was read is no line.
  home.Write("wanif.txt", "eth1->Intel\r\n" + std::string(8191, 'x') + "\r\n");
  EXPECT_EQ(ReadWanList(home.Path()), std::vector<std::string>{"eth1->Intel"});
  ASSERT_TRUE(WriteWanList(home.Path(), {"eth1->Intel", "ppp0->WAN,adsl", "网卡->x"}));
  EXPECT_EQ(home.Read("wanif.txt"), "eth1->Intel\r\nppp0->WAN,adsl\r\n\xcd\xf8\xbf\xa8->x\r\n");
  EXPECT_EQ(ReadWanList(home.Path()), (std::vector<std::string>{"eth1->Intel", "ppp0->WAN,adsl", "网卡->x"}));
  // An empty list leaves the file; a line end inside a line cannot add a line.
  ASSERT_TRUE(WriteWanList(home.Path(), {}));
  EXPECT_EQ(home.Read("wanif.txt"), "eth1->Intel\r\nppp0->WAN,adsl\r\n\xcd\xf8\xbf\xa8->x\r\n");
  ASSERT_TRUE(WriteWanList(home.Path(), {"eth1->a\r\nevil->b"}));
  EXPECT_EQ(home.Read("wanif.txt"), "eth1->a\r\n");
  EXPECT_FALSE(WriteWanList(home.Path() + "missing/", {"x"}));
}

}  // namespace
}  // namespace qor
