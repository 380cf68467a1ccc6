// The portal client on its production port and against unreachable hosts, inside a network
// namespace of its own (needs root; skipped otherwise).
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "console/access/portal_client.h"
#include "simulator/portal/portal_sim.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

// Runs fn on a thread of its own inside a fresh network namespace with its loopback up. Sockets made
// by that thread, and by the threads and commands it starts, live in the namespace; the rest of the
// test process is untouched. False with the reason when the namespace cannot be made.
bool RunInNetworkNamespace(const std::function<void()>& fn, std::string& why) {
  bool ok = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    if (std::system("ip link set lo up") != 0) {
      why = "ip link set lo up failed";
      return;
    }
    ok = true;
    fn();
  });
  t.join();
  return ok;
}

bool Shell(const char* command) { return std::system(command) == 0; }

TEST(PortalClientRoot, ProductionPortAndUnreachableHosts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  std::string why;
  const bool ran = RunInNetworkNamespace(
      [] {
        test::TempHome home;
        portalsim::CPortalSim sim;
        std::string error;
        ASSERT_TRUE(sim.Start({"127.0.0.1", 80, ""}, &error)) << error;
        portalsim::PortalAccount account;
        account.userId = "alice";
        account.remaintime = "3600";
        sim.SetAccount(account);

        CPortalClient client;
        client.Create(home.Path());
        ASSERT_EQ(client.Port(), PORTAL_HTTP_PORT);
        client.Start("http://10.9.0.1/", false, "10.9.0.1");
        PortalLoginCheck check;
        EXPECT_EQ(client.CheckUserLogin("alice", check), 0) << "the LAN address is served on port 80";
        EXPECT_EQ(check.remainingTime, 3600u);

        // A blackhole route refuses at once; a neighbour that swallows every packet leaves the connect
        // waiting until its bound.
        ASSERT_TRUE(Shell("ip route add blackhole 10.8.0.0/16 && ip link add qv0 type veth peer name qv1 && "
                          "ip addr add 10.9.0.1/24 dev qv0 && ip link set qv0 up && ip link set qv1 up && "
                          "ip neigh add 10.9.0.2 lladdr 02:00:00:00:00:02 dev qv0 nud permanent"));
        for (const char* url : {"http://10.8.0.1/", "http://10.9.0.2/"}) {
          SCOPED_TRACE(url);
          client.Start(url, false, "10.9.0.1");
          const auto start = std::chrono::steady_clock::now();
          EXPECT_EQ(client.CheckUserLogin("alice", check), 1);
          EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
        }
      },
      why);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace qor
