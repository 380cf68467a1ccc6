// Real Debian clients against the server in network namespaces: busybox udhcpc and ISC dhclient in a
// client namespace behind the veth qlan0 (10.77.0.1/16), and one behind qwan0 (10.88.0.1/16), where
// nothing may answer. The server runs on this process's Qt loop, so every wait spins it.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QStandardPaths>

#include "console/common/net_text.h"
#include "console/dhcp/dhcp_files.h"
#include "console/dhcp/dhcp_server.h"
#include "tests/access/captive_test_util.h"
#include "tests/dhcp/dhcp_test_util.h"
#include "tests/platform/net_namespace.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Addr;

constexpr char FIXED_MAC[] = "02:00:00:77:00:0a";
constexpr char GUEST_MAC[] = "02:00:00:77:00:e1";
constexpr char GUEST2_MAC[] = "02:00:00:77:00:e2";

// Records each call of a client's script on one line and sets the address, nothing else: the default
// scripts would rewrite resolv.conf. udhcpc passes the event as $1, dhclient as $reason.
constexpr char CAPTURE_SCRIPT[] = R"(#!/bin/sh
dns=$(echo "$dns$new_domain_name_servers" | tr ' ' ',')
printf 'event=%s%s ip=%s%s mask=%s%s router=%s%s dns=%s lease=%s%s t1=%s t2=%s server=%s%s\n' \
  "$1" "$reason" "$ip" "$new_ip_address" "$subnet" "$new_subnet_mask" "$router" "$new_routers" "$dns" \
  "$lease" "$new_dhcp_lease_time" "$new_dhcp_renewal_time" "$new_dhcp_rebinding_time" \
  "$serverid" "$new_dhcp_server_identifier" >> "$(dirname "$0")/events.log"
case "$1$reason" in
  bound|renew) ip addr flush dev "$interface"; ip addr add "$ip/$subnet" dev "$interface" ;;
  BOUND|RENEW|REBIND|REBOOT) ip addr flush dev "$interface"; ip addr add "$new_ip_address/$new_subnet_mask" dev "$interface" ;;
  PREINIT|deconfig) ip addr flush dev "$interface"; ip link set "$interface" up ;;
esac
exit 0
)";

using Event = std::map<std::string, std::string>;

class DhcpNamespace : public testing::Test {
 protected:
  void SetUp() override {
    QOR_ENTER_NETNS_OR_SKIP();
    for (const char* tool : {"udhcpc", "dhclient", "socat"}) {
      if (!test::HavePeer(tool)) GTEST_SKIP() << tool << " is missing: scripts/deps.sh installs it";
    }
    ipPath_ = QStandardPaths::findExecutable("ip").toStdString();
    const std::string tag = std::to_string(::getpid());
    lanNs_ = "qdhl" + tag;
    wanNs_ = "qdhw" + tag;
    test::MustRun("ip netns add " + lanNs_);
    test::MustRun("ip netns add " + wanNs_);
    created_ = true;
    test::MustRun("ip link add qlan0 type veth peer name eth0 netns " + lanNs_);
    test::MustRun("ip link add qwan0 type veth peer name eth0 netns " + wanNs_);
    test::MustRun("ip addr add 10.77.0.1/16 dev qlan0 && ip link set qlan0 up");
    test::MustRun("ip addr add 10.88.0.1/16 dev qwan0 && ip link set qwan0 up");
    for (const std::string& ns : {lanNs_, wanNs_}) {
      test::MustRun("ip -n " + ns + " link set lo up && ip -n " + ns + " link set eth0 up");
    }
    home_.Write("capture.sh", CAPTURE_SCRIPT);
    test::MustRun("chmod 755 " + home_.File("capture.sh"));
    home_.Write("dhclient.conf", "timeout 20;\nretry 1;\ninitial-interval 1;\n");
    // Segment 0 holds the LAN address, so internal clients renew on-link; two DNS servers.
    WriteConfig(0);
    WriteDhcpFixedClients(home_.File(DHCP_FIXED_FILE), {{"pc1", "02-00-00-77-00-0A", 0}});
    server_ = std::make_unique<CDhcpServerWnd>(clock_, [this](const std::string& text) { notices_.push_back(text); });
    server_->Create(Addr("10.77.0.1"), "", home_.Path());
    ASSERT_EQ(server_->Start(Addr("10.77.0.1"), ""), 1);
  }

  void TearDown() override {
    if (!created_) return;
    // A dhclient left running by a failed step.
    const std::string pid = home_.Read("dhclient.pid");
    if (!pid.empty() && pid.find_first_not_of("0123456789\n") == std::string::npos) {
      test::Shell("kill " + pid + " 2>/dev/null");
    }
    server_.reset();
    test::Shell("ip netns del " + lanNs_ + " 2>/dev/null");
    test::Shell("ip netns del " + wanNs_ + " 2>/dev/null");
  }

  void WriteConfig(unsigned segment) {
    WriteDhcpConfig(home_.File(DHCP_CONFIG_FILE), {segment, 10, 254, 12, {Addr("10.77.0.1"), Addr("8.8.8.8")}});
  }
  void SetMac(const char* mac) {
    test::MustRun("ip -n " + lanNs_ + " addr flush dev eth0 && ip -n " + lanNs_ + " link set eth0 address " + mac);
  }

  test::PeerResult Udhcpc(const std::string& ns) {
    return test::RunPeer(ipPath_, {"netns", "exec", ns, "udhcpc", "-i", "eth0", "-f", "-q", "-n", "-t", "3", "-T", "2",
                                   "-s", home_.File("capture.sh")},
                         30000);
  }
  test::PeerResult Dhclient(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"netns", "exec", lanNs_, "dhclient", "-4", "-v", "-cf", home_.File("dhclient.conf"),
                                     "-lf", home_.File("dhclient.leases"), "-pf", home_.File("dhclient.pid"),
                                     "-sf", home_.File("capture.sh")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("eth0");
    return test::RunPeer(ipPath_, args, 40000);
  }

  // Every recorded script call, oldest first.
  std::vector<Event> Events() const {
    std::vector<Event> out;
    std::istringstream lines(home_.Read("events.log"));
    for (std::string line; std::getline(lines, line);) {
      Event e;
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) e[word.substr(0, eq)] = word.substr(eq + 1);
      }
      out.push_back(e);
    }
    return out;
  }
  // The last call with one of the events, empty when none.
  Event Last(const std::vector<std::string>& kinds) const {
    const auto all = Events();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      for (const auto& k : kinds) {
        if (it->count("event") && it->at("event") == k) return *it;
      }
    }
    return {};
  }
  const DhcpLease* InternalRow(const char* address) const { return server_->InternalLeases().Find(Addr(address)); }

  test::FakeClock clock_;
  test::TempHome home_;
  std::vector<std::string> notices_;
  std::unique_ptr<CDhcpServerWnd> server_;
  std::string ipPath_, lanNs_, wanNs_;
  bool created_ = false;
};

TEST_F(DhcpNamespace, BothClientsBindInternalAndExternalLeases) {
  struct Case {
    int line;
    bool dhclient;
    const char* mac;
    const char* ip;
    const char* mask;
    const char* router;
    const char* lease;
    const char* t1;
    const char* t2;
  } cases[] = {
      {__LINE__, false, FIXED_MAC, "10.77.0.10", "255.255.255.0", "10.77.0.1", "691200", "", ""},
      {__LINE__, false, GUEST_MAC, nullptr, "255.255.255.240", nullptr, "43200", "", ""},
      {__LINE__, true, FIXED_MAC, "10.77.0.10", "255.255.255.0", "10.77.0.1", "691200", "345600", "604800"},
      {__LINE__, true, GUEST2_MAC, nullptr, "255.255.255.240", nullptr, "43200", "21600", "37800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetMac(c.mac);
    const auto run = c.dhclient ? Dhclient({"-1"}) : Udhcpc(lanNs_);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Event e = Last({"bound", "BOUND"});
    ASSERT_FALSE(e.empty()) << home_.Read("events.log");
    EXPECT_EQ(e.at("mask"), c.mask);
    EXPECT_EQ(e.at("lease"), c.lease);
    EXPECT_EQ(e.at("t1"), c.t1);
    EXPECT_EQ(e.at("t2"), c.t2);
    EXPECT_EQ(e.at("server"), "10.77.0.1");
    EXPECT_EQ(e.at("dns"), "10.77.0.1,8.8.8.8");
    const std::uint32_t ip = Addr(e.at("ip").c_str());
    if (c.ip != nullptr) {
      EXPECT_EQ(e.at("ip"), c.ip);
      EXPECT_EQ(e.at("router"), c.router);
      ASSERT_NE(server_->InternalLeases().Find(ip), nullptr);
      EXPECT_EQ(server_->InternalLeases().Find(ip)->mac, "02-00-00-77-00-0A");
    } else {
      // An external /28: host 2-14, its router host 1.
      ASSERT_NE(server_->ExternalLeases().Find(ip), nullptr) << e.at("ip");
      const unsigned last = (NetToHost32(ip) & 0xFFu);
      EXPECT_GE(last & 0x0Fu, 2u);
      EXPECT_LE(last & 0x0Fu, 14u);
      EXPECT_EQ(Addr(e.at("router").c_str()), HostToNet32((NetToHost32(ip) & 0xFFFFFFF0u) | 1u));
    }
    if (c.dhclient) {
      // dhclient -r releases the lease by unicast: its row goes. The host route stands in for the
      // filter driver, which routes an external /28 to the console.
      test::MustRun("ip -n " + lanNs_ + " route replace 10.77.0.1 dev eth0");
      const auto release = Dhclient({"-r"});
      EXPECT_EQ(release.exitCode, 0) << release.err;
      EXPECT_TRUE(test::SpinUntil([&] {
        return server_->InternalLeases().Find(ip) == nullptr && server_->ExternalLeases().Find(ip) == nullptr;
      }, 5000)) << [&] {
        std::string rows;
        for (const auto& r : server_->InternalLeases().Rows()) rows += test::Dotted(r.address) + " " + r.mac + " ";
        for (const auto& r : server_->ExternalLeases().Rows()) rows += "ext " + test::Dotted(r.address) + " " + r.mac + " ";
        rows += " ip " + test::Dotted(ip);
        return rows;
      }();
    }
  }
  EXPECT_TRUE(notices_.empty());
}

TEST_F(DhcpNamespace, RenewalsAndASegmentChangeMoveTheClients) {
  SetMac(FIXED_MAC);
  // dhclient binds first, then stops without releasing (-x): its lease file keeps 10.77.0.10.
  ASSERT_EQ(Dhclient({"-1"}).exitCode, 0);
  ASSERT_EQ(Last({"BOUND"})["ip"], "10.77.0.10");
  ASSERT_EQ(Dhclient({"-x"}).exitCode, 0);

  // udhcpc in the foreground binds the same address; SIGUSR1 renews it by unicast.
  test::ChildProcess udhcpc;
  ASSERT_TRUE(udhcpc.Start(ipPath_, {ipPath_, "netns", "exec", lanNs_, "udhcpc", "-i", "eth0", "-f", "-n", "-t", "3",
                                     "-T", "2", "-s", home_.File("capture.sh")}));
  auto waitFor = [&](const std::string& text) {
    return test::SpinUntil([&] { return udhcpc.WaitForOutput(text, 10); }, 20000);
  };
  ASSERT_TRUE(waitFor("lease of 10.77.0.10 obtained")) << udhcpc.Output();
  ASSERT_NE(InternalRow("10.77.0.10"), nullptr);
  const std::int64_t firstRenewal = InternalRow("10.77.0.10")->renewed;
  clock_.Advance(100);
  udhcpc.Signal(SIGUSR1);
  ASSERT_TRUE(test::SpinUntil([&] {
    return InternalRow("10.77.0.10") != nullptr && InternalRow("10.77.0.10")->renewed == firstRenewal + 100;
  }, 20000)) << udhcpc.Output();
  EXPECT_TRUE(waitFor("sending renew to server 10.77.0.1")) << udhcpc.Output();
  EXPECT_TRUE(test::SpinUntil([&] { return Last({"renew"})["ip"] == "10.77.0.10"; }, 5000)) << home_.Read("events.log");

  // Another segment: the renewal gets a NAK and the client binds in the new segment.
  server_->Stop();
  WriteConfig(7);
  server_->LoadConfig();
  ASSERT_EQ(server_->Start(Addr("10.77.0.1"), ""), 1);
  udhcpc.Signal(SIGUSR1);
  ASSERT_TRUE(waitFor("received DHCP NAK")) << udhcpc.Output();
  ASSERT_TRUE(waitFor("lease of 10.77.7.10 obtained")) << udhcpc.Output();
  EXPECT_TRUE(test::SpinUntil([&] { return Last({"bound"})["router"] == "10.77.7.1"; }, 5000))
      << home_.Read("events.log");
  udhcpc.Signal(SIGTERM);
  udhcpc.Wait(5000);

  // dhclient restarted on its lease file asks for 10.77.0.10 again (INIT-REBOOT): NAK, then 7.10.
  const auto reboot = Dhclient({"-1"});
  ASSERT_EQ(reboot.exitCode, 0) << reboot.err;
  EXPECT_NE(reboot.err.find("DHCPNAK"), std::string::npos) << reboot.err;
  EXPECT_EQ(Last({"BOUND", "REBOOT"})["ip"], "10.77.7.10");
  ASSERT_NE(InternalRow("10.77.7.10"), nullptr);
  const DhcpLease before = *InternalRow("10.77.7.10");

  // A RELEASE and a DECLINE of that address from another chaddr leave the row as it was.
  test::MustRun("ip -n " + lanNs_ + " route replace 10.77.0.1 dev eth0");
  for (const std::uint8_t type : {DHCP_RELEASE, DHCP_DECLINE}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto forged = test::MakeDhcpRequest({type, GUEST_MAC, type == DHCP_RELEASE ? Addr("10.77.7.10") : 0u,
                                               type == DHCP_DECLINE ? Addr("10.77.7.10") : 0u});
    home_.Write("forged.bin", std::string(forged.begin(), forged.end()));
    const auto sent = test::RunPeer(ipPath_, {"netns", "exec", lanNs_, "socat", "-u", "OPEN:" + home_.File("forged.bin"),
                                              "UDP4-DATAGRAM:10.77.0.1:67,bind=:68,reuseaddr"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    test::SpinFor(300);
    ASSERT_NE(InternalRow("10.77.7.10"), nullptr);
    EXPECT_EQ(*InternalRow("10.77.7.10"), before);
  }
  // The owner's release, sent the same way as the forged ones, does free it.
  EXPECT_EQ(Dhclient({"-r"}).exitCode, 0);
  EXPECT_TRUE(test::SpinUntil([&] { return InternalRow("10.77.7.10") == nullptr; }, 5000));
}

// Guests arriving within one second (the server's clock stands still) each end in a /28 of their own.
// A client asking for a host of another guest's /28 (dhclient's INIT-REBOOT from its lease file) is
// refused and moves to a /28 of its own.
TEST_F(DhcpNamespace, GuestsInOneSecondGetSlash28sOfTheirOwn) {
  std::set<std::uint32_t> blocks;
  std::vector<std::uint32_t> guests;
  for (const char* mac : {"02:00:00:77:01:01", "02:00:00:77:01:02", "02:00:00:77:01:03"}) {
    SCOPED_TRACE(mac);
    SetMac(mac);
    const auto run = Udhcpc(lanNs_);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Event e = Last({"bound"});
    ASSERT_FALSE(e.empty()) << home_.Read("events.log");
    const std::uint32_t ip = NetToHost32(Addr(e.at("ip").c_str()));
    EXPECT_TRUE(blocks.insert(ip >> 4).second) << e.at("ip") << " shares a /28";
    EXPECT_EQ(NetToHost32(Addr(e.at("router").c_str())), (ip & 0xFFFFFFF0u) | 1u);
    guests.push_back(ip);
  }
  const std::string neighbour = AddressText(HostToNet32((guests[0] & 0xFu) == 14 ? guests[0] - 1 : guests[0] + 1));
  home_.Write("dhclient.leases", "lease {\n  interface \"eth0\";\n  fixed-address " + neighbour +
                                     ";\n  option subnet-mask 255.255.255.240;\n  renew 4 2037/01/01 00:00:00;\n"
                                     "  rebind 4 2037/01/01 00:00:00;\n  expire 4 2037/01/01 00:00:00;\n}\n");
  SetMac("02:00:00:77:01:04");
  const auto reboot = Dhclient({"-1"});
  ASSERT_EQ(reboot.exitCode, 0) << reboot.err;
  EXPECT_NE(reboot.err.find("DHCPREQUEST for " + neighbour), std::string::npos) << reboot.err;
  EXPECT_NE(reboot.err.find("DHCPNAK"), std::string::npos) << reboot.err;
  const Event bound = Last({"BOUND", "REBOOT"});
  ASSERT_FALSE(bound.empty()) << home_.Read("events.log");
  const std::uint32_t ip = NetToHost32(Addr(bound.at("ip").c_str()));
  EXPECT_TRUE(blocks.insert(ip >> 4).second) << bound.at("ip") << " shares a /28";
  EXPECT_EQ(server_->ExternalLeases().Find(Addr(neighbour.c_str())), nullptr);
  EXPECT_EQ(server_->ExternalLeases().Size(), 4u);
}

// With one /28 left, a guest takes it; once released (dhclient -r) the next guest is given it.
TEST_F(DhcpNamespace, AReleasedSlash28IsDrawnAgain) {
  auto& state = server_->State();
  const std::uint32_t lastFree = (10u << 24) | (77u << 16) | (200u << 8) | 32u;
  for (unsigned block = 0; block < DHCP_BLOCK_COUNT; ++block) {
    const std::uint32_t base = (10u << 24) | (77u << 16) | (block << 4);
    if (block / 16 == 0 || block / 16 == 254 || base == lastFree) continue;
    char mac[18];
    std::snprintf(mac, sizeof mac, "02-00-00-78-%02X-%02X", block >> 8, block & 0xFF);
    state.external.Append({HostToNet32(base | 2u), mac, clock_.now, clock_.now});
  }
  ASSERT_EQ(state.Blocks(clock_.now).FreeCount(), 1u);
  SetMac(GUEST_MAC);
  const auto first = Dhclient({"-1"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::uint32_t ip = NetToHost32(Addr(Last({"BOUND"})["ip"].c_str()));
  EXPECT_EQ(ip & 0xFFFFFFF0u, lastFree) << AddressText(HostToNet32(ip));
  test::MustRun("ip -n " + lanNs_ + " route replace 10.77.0.1 dev eth0");
  EXPECT_EQ(Dhclient({"-r"}).exitCode, 0);
  ASSERT_TRUE(test::SpinUntil([&] { return state.external.Find(HostToNet32(ip)) == nullptr; }, 5000));
  EXPECT_EQ(state.Blocks(clock_.now).FreeCount(), 1u);
  SetMac(GUEST2_MAC);
  const auto second = Udhcpc(lanNs_);
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(NetToHost32(Addr(Last({"bound"})["ip"].c_str())) & 0xFFFFFFF0u, lastFree) << Last({"bound"})["ip"];
}

TEST_F(DhcpNamespace, AClientBehindTheWanInterfaceGetsNothing) {
  const auto run = Udhcpc(wanNs_);
  EXPECT_NE(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err.find("obtained"), std::string::npos) << run.err;
  EXPECT_TRUE(server_->InternalLeases().Empty());
  EXPECT_TRUE(server_->ExternalLeases().Empty());
  EXPECT_TRUE(Last({"bound"}).empty());
}

}  // namespace
}  // namespace qor
