// CArpGuard on the kernel's own adapters and neighbour table, in a private network namespace (root).
#include "login-client/arp_guard.h"

#include <chrono>
#include <filesystem>
#include <net/if.h>
#include <thread>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "tests/platform/net_namespace.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::uint32_t Ip(const char* text) { return ParseAddress(text).value(); }

struct IpNeighbour {
  std::string state;   // "PERMANENT", "REACHABLE", ...; empty when the row is absent
  std::string lladdr;  // "02:00:00:00:00:01"
};

IpNeighbour ShowNeighbour(const std::string& address) {
  std::string json;
  EXPECT_EQ(test::Shell("ip -j neigh show " + address + " dev qa", &json), 0);
  const auto rows = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
  if (rows.isEmpty()) return {};
  const auto row = rows.at(0).toObject();
  return {row.value("state").toArray().at(0).toString().toStdString(), row.value("lladdr").toString().toStdString()};
}

std::string LinkMac(const std::string& ifname) {
  std::string json;
  EXPECT_EQ(test::Shell("ip -j link show dev " + ifname, &json), 0);
  const auto links = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
  return links.at(0).toObject().value("address").toString().replace(':', '-').toStdString();
}

// Set-up as a client computer: qa is its adapter at 10.77.0.2/24 with a default route via
// 10.77.0.1; qb, the other end, stands for the LAN. Neighbour rows are made by hand, reachable.
class ArpGuardNamespace : public testing::Test {
 protected:
  void SetUp() override {
    QOR_ENTER_NETNS_OR_SKIP();
    test::MustRun("ip link add name qa type veth peer name qb");
    test::MustRun("ip addr add 10.77.0.2/24 dev qa");
    test::MustRun("ip link set qa up");
    test::MustRun("ip link set qb up");
    std::filesystem::create_directories(home_.File("leases/networkd"));
    home_.Write("leases/networkd/" + std::to_string(::if_nametoindex("qa")), "SERVER_ADDRESS=10.77.0.254\n");
    source_ = std::make_unique<CLoginAdapterSource>(
        NetInfoSources{}, DhcpLeaseFolders{home_.File("leases/networkd"), home_.File("leases/nm"),
                                           home_.File("leases/dhcp")});
    guard_ = std::make_unique<CArpGuard>(*source_, table_, home_.Path());
  }
  void Neighbour(const std::string& address, const std::string& mac, const std::string& nud = "reachable") {
    test::MustRun("ip neigh replace " + address + " lladdr " + mac + " nud " + nud + " dev qa");
  }

  test::TempHome home_;
  CNeighbourTable table_;
  std::unique_ptr<CLoginAdapterSource> source_;
  std::unique_ptr<CArpGuard> guard_;
};

TEST_F(ArpGuardNamespace, PinThenRestoreTheGatewayAfterItsMacChanged) {
  test::MustRun("ip route add default via 10.77.0.1");
  Neighbour("10.77.0.1", "02:00:00:00:00:01");
  Neighbour("10.77.0.254", "02:00:00:00:00:fe");
  Neighbour("10.77.0.9", "02:00:00:00:00:09");
  guard_->PinArpEntries("10.77.0.1");
  EXPECT_EQ(guard_->PinnedGateway(), Ip("10.77.0.1"));
  EXPECT_EQ(guard_->PinnedDhcpServer(), Ip("10.77.0.254"));
  EXPECT_EQ(ShowNeighbour("10.77.0.1").state, "PERMANENT");
  EXPECT_EQ(ShowNeighbour("10.77.0.254").state, "PERMANENT");
  EXPECT_EQ(ShowNeighbour("10.77.0.9").state, "REACHABLE");
  // Server and gateway are one row, recorded once.
  EXPECT_EQ(ReadMacDat(guard_->MacDatPath()),
            (std::vector<ArpPinRecord>{{Ip("10.77.0.1"), *ParseMac("02-00-00-00-00-01")}}));

  Neighbour("10.77.0.1", "02:66:66:66:66:66");
  guard_->RestoreArpEntries();
  const IpNeighbour restored = ShowNeighbour("10.77.0.1");
  EXPECT_EQ(restored.state, "PERMANENT");
  EXPECT_EQ(restored.lladdr, "02:00:00:00:00:01");
}

TEST_F(ArpGuardNamespace, NothingPinnedWithoutAGatewayInTheSameSixteenOrItsRow) {
  // A gateway in another /16.
  test::MustRun("ip route add default via 10.78.0.1 dev qa onlink");
  Neighbour("10.78.0.1", "02:00:00:00:00:01");
  guard_->PinArpEntries("10.78.0.1");
  EXPECT_EQ(guard_->PinnedGateway(), 0u);
  EXPECT_EQ(ShowNeighbour("10.78.0.1").state, "REACHABLE");
  EXPECT_FALSE(home_.Exists("mac.dat"));

  // A gateway whose row is absent: nothing recorded, so no mac.dat that would stay empty for good.
  test::MustRun("ip route replace default via 10.77.0.1");
  guard_->PinArpEntries("10.77.0.1");
  EXPECT_EQ(guard_->PinnedGateway(), Ip("10.77.0.1"));
  EXPECT_EQ(ShowNeighbour("10.77.0.1").state, "");
  EXPECT_FALSE(home_.Exists("mac.dat"));
}

TEST_F(ArpGuardNamespace, RemoveBlockedDeletesMarkedStaticRows) {
  Neighbour("10.77.0.11", "00:01:01:01:01:01", "permanent");
  Neighbour("10.77.0.12", "02:01:01:01:01:01", "permanent");
  Neighbour("10.77.0.13", "02:01:01:01:01:02", "permanent");
  guard_->RemoveBlockedArpEntries();
  EXPECT_EQ(ShowNeighbour("10.77.0.11").state, "");
  EXPECT_EQ(ShowNeighbour("10.77.0.12").state, "");
  EXPECT_EQ(ShowNeighbour("10.77.0.13").state, "PERMANENT");
}

TEST_F(ArpGuardNamespace, AdapterChecks) {
  test::MustRun("ip route add default via 10.77.0.1");
  EXPECT_EQ(guard_->GetAdapterMac(), LinkMac("qa"));
  EXPECT_EQ(guard_->CheckBehindRouter("10.77.0.2"), 0);
  EXPECT_EQ(guard_->CheckBehindRouter("10.77.0.9"), 1);
  // A second address of the adapter is its own as well.
  test::MustRun("ip addr add 10.77.0.9/24 dev qa");
  EXPECT_EQ(guard_->CheckBehindRouter("10.77.0.9"), 0);
  EXPECT_EQ(guard_->CheckSingleAdapter(), 0);

  // A second adapter counts once it has an address and carrier.
  test::MustRun("ip link add name qc type veth peer name qd");
  test::MustRun("ip addr add 10.99.0.2/24 dev qc");
  test::MustRun("ip link set qc up");
  EXPECT_EQ(guard_->CheckSingleAdapter(), 0);
  test::MustRun("ip link set qd up");
  // The kernel raises the pair's carrier a moment after the link is set up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (guard_->CheckSingleAdapter() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(guard_->CheckSingleAdapter(), 1);
}

}  // namespace
}  // namespace qor
