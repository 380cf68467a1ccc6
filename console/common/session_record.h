#pragma once
// The record of one online session and the visited-destination history that refresh collects for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "console/common/net_text.h"

namespace qor {

class CSessionRecord {
 public:
  CSessionRecord() = default;
  virtual ~CSessionRecord() = default;  // frees the members list object, never the members
  CSessionRecord(const CSessionRecord&) = delete;
  CSessionRecord& operator=(const CSessionRecord&) = delete;

  std::string userId;        // ties the sessions of one account into a group
  std::string loginName;     // list column 1
  std::string userType;      // list column 2
  std::string addressText;   // "%d.%d.%d.%d"; list column 0 and the key of the login row
  std::uint32_t address = 0; // network byte order; the session table key
  std::uint32_t timeAtLogin = 0;  // remaining seconds at admission; 0 = not time-metered
  std::uint32_t dataAtLogin = 0;  // remaining kilobytes at admission; 0 = not data-metered
  std::int64_t loginTime = 0;     // wall-clock seconds: names the session's start (starttime), measures nothing
  // The bill's lengths, on the monotonic clock (IClock::MonotonicMs) of this run of the console, so
  // that no step of the wall clock is billed; 0 = not yet. A record never outlives its run (billing
  // starts with an empty table), so these never meet another run's clock.
  std::uint64_t billingStartMs = 0;   // admission
  // The last traffic (or admission, or re-admission): the idle time-out counts from here, and with
  // lastActivity it is the bill's end of an idle-expired session or a fixed host.
  std::uint64_t lastActivityMonotonicMs = 0;
  // The session's end was decided (its logout read): the bill ends there, however long the end then
  // waits (for the driver, behind other ends). Its wall-clock moment names the end (endtime).
  std::uint64_t billingEndMs = 0;
  std::int64_t billingEndTime = 0;
  std::uint64_t readmittedMs = 0;  // when the driver took the guest back after forgetting it; 0 never
  std::uint64_t listedMs = 0;      // the last refresh whose driver host table listed it; 0 none yet
  // The driver forgot the guest (loaded afresh) and has not taken it back: since when it has had no
  // passage (0 while it passes), and the milliseconds of earlier such waits. Neither is billed.
  std::uint64_t unpassedSinceMs = 0;
  std::uint64_t unpassedMs = 0;
  std::uint32_t kilobytes = 0;    // kilobytes folded out of the driver's counter
  std::uint32_t bytes = 0;        // bytes down plus up since the last fold
  std::uint32_t bytesDown = 0;    // the driver's downstream counter at the last refresh
  std::uint32_t bytesUp = 0;      // the driver's upstream counter at the last refresh
  std::uint32_t historyWritten = 0;
  std::string historyKey;         // the key of the session's history row; empty until its first write
  std::int64_t lastActivity = 0;  // seconds: names the end of a session ended as idle
  std::uint32_t active = 0;
  std::uint32_t probePending = 0;
  MacAddress mac{};
  std::uint8_t macKnown = 0;
  std::uint32_t macChangeRounds = 0;
  std::uint32_t idleExpired = 0;
  std::int32_t listRow = -1;
  std::uint32_t fixedHost = 0;
  std::uint32_t recorded = 1;     // history row written; the record may hold a group
  std::uint32_t bandwidth = 0;
  std::uint32_t idleRounds = 0;
  CSessionRecord* groupHolder = nullptr;  // null for a holder or a single session
  std::uint32_t groupSize = 1;            // on a holder: online sessions of the group
  std::uint32_t timeAllowance = 0;        // on a holder
  std::uint32_t dataAllowance = 0;        // on a holder
  std::uint32_t bytesUsed = 0;            // on a holder
  std::uint32_t kilobytesUsed = 0;        // on a holder
  std::uint32_t secondsUsed = 0;          // on a holder
  std::vector<CSessionRecord*> members;   // on a holder, joining order; not owned
  std::uint32_t ending = 0;
  std::uint32_t boundMacPending = 0;
  std::string boundMac;                   // "xx-xx-xx-xx-xx-xx"; empty = not bound
  std::uint32_t radius = 0;
  std::uint32_t clientLogin = 0;
  std::uint32_t pppoe = 0;

  // The driver passes the guest again from atMs: a wait for it ends there.
  void EndUnpassedWait(std::uint64_t atMs) {
    if (unpassedSinceMs == 0) return;
    if (atMs > unpassedSinceMs) unpassedMs += atMs - unpassedSinceMs;
    unpassedSinceMs = 0;
  }

  // The session's end was decided at now (wall-clock seconds) and nowMs (monotonic): its logout was
  // read, or its end begun. The first such moment counts; the repeats of a logout change nothing.
  void StopBillingAt(std::int64_t now, std::uint64_t nowMs) {
    if (billingEndMs != 0) return;
    billingEndMs = nowMs;
    billingEndTime = now;
  }
  // Where the bill ends, were the session to end now (wall-clock seconds, monotonic milliseconds):
  // where its end was decided, else now; for an idle-expired session or a fixed host its last
  // activity when that came first.
  struct BillEnd {
    std::int64_t time = 0;
    std::uint64_t ms = 0;
  };
  BillEnd BilledEnd(std::int64_t now, std::uint64_t nowMs) const {
    BillEnd end = billingEndMs != 0 ? BillEnd{billingEndTime, billingEndMs} : BillEnd{now, nowMs};
    if ((idleExpired != 0 || fixedHost != 0) && lastActivityMonotonicMs <= end.ms) {
      end = BillEnd{lastActivity, lastActivityMonotonicMs};
    }
    return end;
  }
  // Whole seconds from the admission to endMs on the monotonic clock; 0 for an end before it.
  std::int64_t BilledSpanSeconds(std::uint64_t endMs) const {
    return endMs > billingStartMs ? static_cast<std::int64_t>((endMs - billingStartMs) / 1000u) : 0;
  }

  // A session with none of the four kind flags came from the web portal.
  bool IsPortalSession() const { return radius == 0 && clientLogin == 0 && pppoe == 0 && fixedHost == 0; }
};

// The destinations refresh collected for one session: three parallel lists, in the order first seen,
// and beside them the set of their triples, so that each tick's de-duplication costs O(1) whatever
// the history's length. The driver shows the same few recent destinations tick after tick: the last
// ones met are kept beside the set and answered without it.
struct UrlHistory {
  std::vector<std::uint32_t> addresses;  // destination IPv4, network order
  std::vector<std::uint32_t> protocols;  // IP protocol number
  std::vector<std::uint32_t> ports;

  // Appends the triple unless the lists hold it already (all three equal); true when appended. Lists
  // filled or changed in length without Add are taken into the set first.
  bool Add(std::uint32_t address, std::uint32_t protocol, std::uint32_t port) {
    if (seen_.size() != addresses.size()) Reindex();
    const Triple t{address, protocol, port};
    for (std::size_t i = 0; i < recentCount_; ++i) {
      if (recent_[i] == t) return false;
    }
    recent_[recentNext_] = t;
    recentNext_ = (recentNext_ + 1) % RECENT;
    if (recentCount_ < RECENT) ++recentCount_;
    if (!seen_.insert(t).second) return false;
    addresses.push_back(address);
    protocols.push_back(protocol);
    ports.push_back(port);
    return true;
  }

 private:
  struct Triple {
    std::uint32_t address;
    std::uint32_t protocol;
    std::uint32_t port;
    bool operator==(const Triple&) const = default;
  };
  struct TripleHash {
    std::size_t operator()(const Triple& t) const {
      std::uint64_t h = t.address * 0x9E3779B97F4A7C15ull;
      h ^= (static_cast<std::uint64_t>(t.protocol) << 32 | t.port) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  void Reindex() {
    seen_.clear();
    recentCount_ = 0;
    recentNext_ = 0;
    const std::size_t n = addresses.size() < protocols.size() ? addresses.size() : protocols.size();
    const std::size_t m = n < ports.size() ? n : ports.size();
    addresses.resize(m);
    protocols.resize(m);
    ports.resize(m);
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> pr;
    std::vector<std::uint32_t> po;
    for (std::size_t i = 0; i < m; ++i) {
      if (!seen_.insert(Triple{addresses[i], protocols[i], ports[i]}).second) continue;
      a.push_back(addresses[i]);
      pr.push_back(protocols[i]);
      po.push_back(ports[i]);
    }
    addresses.swap(a);
    protocols.swap(pr);
    ports.swap(po);
  }
  // Twice the driver's four destinations per slot: a new one pushes out the oldest alone.
  static constexpr std::size_t RECENT = 8;
  std::unordered_set<Triple, TripleHash> seen_;
  std::array<Triple, RECENT> recent_{};  // triples that are in the lists, the latest met
  std::size_t recentCount_ = 0;
  std::size_t recentNext_ = 0;
};

}  // namespace qor
