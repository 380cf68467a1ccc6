#include "platform/neighbour_table.h"

#include <fstream>
#include <linux/neighbour.h>
#include <net/if.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "console/common/net_text.h"
#include "tests/platform/net_namespace.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::uint32_t Ip(const char* text) { return ParseAddress(text).value(); }

TEST(NeighbourTable, StatesMapToTheWindowsRowTypes) {
  const struct {
    std::uint16_t state;
    std::uint32_t expected;
  } cases[] = {
      {NUD_PERMANENT, NEIGHBOUR_TYPE_STATIC}, {NUD_REACHABLE, NEIGHBOUR_TYPE_DYNAMIC},
      {NUD_STALE, NEIGHBOUR_TYPE_DYNAMIC},    {NUD_DELAY, NEIGHBOUR_TYPE_DYNAMIC},
      {NUD_PROBE, NEIGHBOUR_TYPE_DYNAMIC},    {NUD_INCOMPLETE, NEIGHBOUR_TYPE_INVALID},
      {NUD_FAILED, NEIGHBOUR_TYPE_INVALID},   {NUD_NOARP, NEIGHBOUR_TYPE_OTHER},
      {NUD_NONE, NEIGHBOUR_TYPE_OTHER},
  };
  for (const auto& c : cases) EXPECT_EQ(NeighbourTypeOfState(c.state), c.expected) << c.state;
}

// Reading needs no privilege, so the host's own table reads as a list, empty or not.
TEST(NeighbourTable, HostTableReads) {
  CNeighbourTable table;
  EXPECT_TRUE(table.Read().has_value()) << table.Error();
}

// One row as `ip -j neigh show` reports it: its state word ("PERMANENT", ...) and lladdr; empty
// state when the row is absent.
struct IpNeighbour {
  std::string state;
  std::string lladdr;
};

IpNeighbour ShowNeighbour(const std::string& address, const std::string& dev) {
  std::string json;
  EXPECT_EQ(test::Shell("ip -j neigh show " + address + " dev " + dev, &json), 0);
  const auto rows = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
  if (rows.isEmpty()) return {};
  const auto row = rows.at(0).toObject();
  return {row.value("state").toArray().at(0).toString().toStdString(), row.value("lladdr").toString().toStdString()};
}

const NeighbourRow* Find(const std::vector<NeighbourRow>& rows, std::uint32_t address) {
  for (const NeighbourRow& row : rows) {
    if (row.address == address) return &row;
  }
  return nullptr;
}

class NeighbourTableNamespace : public testing::Test {
 protected:
  void SetUp() override {
    QOR_ENTER_NETNS_OR_SKIP();
    test::MustRun("ip link add name qa type veth peer name qb");
    test::MustRun("ip addr add 10.77.0.2/24 dev qa");
    test::MustRun("ip link set qa up");
    test::MustRun("ip link set qb up");
    ifindex_ = static_cast<int>(::if_nametoindex("qa"));
    ASSERT_GT(ifindex_, 0);
  }
  int ifindex_ = 0;
};

TEST_F(NeighbourTableNamespace, ReadsRowsWithMacAndType) {
  test::MustRun("ip neigh replace 10.77.0.10 lladdr 02:00:00:00:00:0a nud reachable dev qa");
  test::MustRun("ip neigh replace 10.77.0.11 lladdr 02:00:00:00:00:0b nud stale dev qa");
  test::MustRun("ip neigh replace 10.77.0.12 lladdr 02:00:00:00:00:0c nud permanent dev qa");
  test::MustRun("ip neigh replace 10.77.0.13 dev qa nud incomplete");
  CNeighbourTable table;
  const auto rows = table.Read();
  ASSERT_TRUE(rows.has_value()) << table.Error();
  const struct {
    const char* address;
    const char* mac;
    std::uint32_t type;
  } expected[] = {
      {"10.77.0.10", "02-00-00-00-00-0a", NEIGHBOUR_TYPE_DYNAMIC},
      {"10.77.0.11", "02-00-00-00-00-0b", NEIGHBOUR_TYPE_DYNAMIC},
      {"10.77.0.12", "02-00-00-00-00-0c", NEIGHBOUR_TYPE_STATIC},
      {"10.77.0.13", nullptr, NEIGHBOUR_TYPE_INVALID},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.address);
    const NeighbourRow* row = Find(*rows, Ip(e.address));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->ifindex, ifindex_);
    EXPECT_EQ(row->type, e.type);
    EXPECT_EQ(row->hasMac, e.mac != nullptr);
    EXPECT_EQ(MacText(row->mac), e.mac ? e.mac : "00-00-00-00-00-00");
  }
}

TEST_F(NeighbourTableNamespace, SetStaticReplacesAnExistingRowOnly) {
  test::MustRun("ip neigh replace 10.77.0.10 lladdr 02:00:00:00:00:0a nud reachable dev qa");
  CNeighbourTable table;
  EXPECT_TRUE(table.SetStatic(ifindex_, Ip("10.77.0.10"), *ParseMac("02-aa-00-00-00-0a"))) << table.Error();
  const IpNeighbour pinned = ShowNeighbour("10.77.0.10", "qa");
  EXPECT_EQ(pinned.state, "PERMANENT");
  EXPECT_EQ(pinned.lladdr, "02:aa:00:00:00:0a");

  // Without NLM_F_CREATE a vanished row is not made anew.
  EXPECT_FALSE(table.SetStatic(ifindex_, Ip("10.77.0.20"), *ParseMac("02-00-00-00-00-14")));
  EXPECT_NE(table.Error().find("RTM_NEWNEIGH"), std::string::npos) << table.Error();
  EXPECT_EQ(ShowNeighbour("10.77.0.20", "qa").state, "");
}

TEST_F(NeighbourTableNamespace, DeleteRemovesTheRow) {
  test::MustRun("ip neigh replace 10.77.0.12 lladdr 02:01:01:01:01:01 nud permanent dev qa");
  CNeighbourTable table;
  EXPECT_TRUE(table.Delete(ifindex_, Ip("10.77.0.12"))) << table.Error();
  EXPECT_EQ(ShowNeighbour("10.77.0.12", "qa").state, "");
  EXPECT_FALSE(table.Delete(ifindex_, Ip("10.77.0.12")));
  EXPECT_FALSE(table.Error().empty());
}

// A receive buffer far smaller than one message batch grows until every row is read.
TEST_F(NeighbourTableNamespace, DumpOfManyRowsThroughAGrowingBuffer) {
  test::MustRun("ip addr add 10.78.0.2/16 dev qa");
  test::TempHome folder;
  {
    std::ofstream batch(folder.File("neigh.batch"));
    for (int i = 0; i < 300; ++i) {
      batch << "neigh replace 10.78." << (1 + i / 250) << "." << (1 + i % 250) << " lladdr 02:00:00:00:"
            << std::hex << (i >> 8) << ":" << (i & 0xff) << std::dec << " nud permanent dev qa\n";
    }
  }
  test::MustRun("ip -batch " + folder.File("neigh.batch"));
  CNeighbourTable table(64);
  const auto rows = table.Read();
  ASSERT_TRUE(rows.has_value()) << table.Error();
  int found = 0;
  for (const NeighbourRow& row : *rows) {
    if (AddressText(row.address).starts_with("10.78.") && row.type == NEIGHBOUR_TYPE_STATIC) ++found;
  }
  EXPECT_EQ(found, 300);
  const NeighbourRow* last = Find(*rows, Ip("10.78.2.50"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(MacText(last->mac), "02-00-00-00-01-2b");
}

}  // namespace
}  // namespace qor
