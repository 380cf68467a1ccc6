#pragma once
// The brake and the budget of a service whose refused requests cost the database and the portal: the
// login server (its senders are addresses) and the PPPoE service (its senders are client MACs). Floods
// of refused requests, from one sender or from as many as the flood forges, get a bounded share of
// that work a second; honest clients still get in:
// - a sender refused is braked for BRAKE_MS (its requests dropped unread) and is a suspect for
//   SUSPECT_MS; one whose request went unworked for the share stays one while it sends;
// - suspects' requests come after everyone else's, and all of them together get SHARE_PER_SECOND
//   worked a second;
// - a newcomer's refusal is taken from the same share. One that finds the share spent closes the door
//   to newcomers for DOOR_MS: a flood from ever-new senders (more than any table holds) is then
//   bounded from its first second, as every request meanwhile is a suspect's;
// - a sender the table cannot hold, while the table is full of suspects, is a suspect; a full table
//   gives the row of a sender past its brake to a newly braked one, which so is braked as it should;
// - a request dropped unworked is remembered for a few seconds, so that its sender's resend of the
//   same request (the login client sends again after 2 s, a PAP client after about 3 s) is told from a
//   flood's ever-new requests. Resends have RESEND_RESERVE of the share kept for them, so an honest
//   client that came in the middle of such a flood gets in at its next send.
// Plain C++, no sockets: times are the console's monotonic milliseconds in 64 bits, so that every
// difference holds however long the gateway runs and however long a sender kept quiet; the service
// owns its queues (CLaneQueues) and asks here at each step.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qor {

class CRefusalBudget {
 public:
  // After a refusal, the sender's further requests are dropped for this long: a flooding or guessing
  // client gets about one answer a second; honest clients send again only after 2 s or more.
  static constexpr std::uint32_t BRAKE_MS = 1000;
  // A sender refused within this long is a suspect.
  static constexpr std::uint32_t SUSPECT_MS = 10000;
  // Requests worked a second for suspects, newcomers' refusals and resends together.
  static constexpr int SHARE_PER_SECOND = 20;
  // Of the share, this much is kept for resends: other suspects' requests and newcomers' refusals
  // take only what lies above it. The share holds at most SHARE_PER_SECOND + RESEND_RESERVE.
  static constexpr int RESEND_RESERVE = 5;
  // How long newcomers count as suspects once a newcomer's refusal found the share spent.
  static constexpr std::uint32_t DOOR_MS = 1000;
  // Senders held at once at most.
  static constexpr std::size_t TABLE_SIZE = 65536;
  // Requests dropped unworked are remembered by the second, for this many seconds; beyond this many a
  // second (far past a flood of 50,000 a second) the rest of that second is not remembered.
  static constexpr std::uint32_t DROP_MEMORY_SECONDS = 5;
  static constexpr std::size_t DROPS_PER_SECOND_MAX = 131072;

  // Where a request waits for its turn: newcomers first, then resends, then other suspects.
  enum class Lane { Newcomer, Resend, Suspect };

  // A held sender: when it was last braked, whether by a refusal, and (without refusal) the hash of
  // the one datagram the brake drops (the login server's answer to an online client's repeat).
  struct Row {
    std::uint64_t at = 0;
    bool refusal = false;
    std::size_t repeat = 0;
  };

  // The seed of Fingerprint is drawn here, so that a flood cannot aim at another client's requests.
  CRefusalBudget();

  // A request's fingerprint: its sender and the bytes that make it the same request again (the login
  // client's name and proof; the PAP client's Peer-ID and password).
  std::uint64_t Fingerprint(std::uint64_t sender, std::string_view request, std::string_view more = {}) const;

  // The sender's row, or nothing.
  const Row* Find(std::uint64_t sender) const;
  // Whether a refusal's brake holds the sender now.
  bool Braked(std::uint64_t sender, std::uint64_t now) const;
  // Whether the sender is a suspect now: refused within SUSPECT_MS, or not held while the table is
  // full or the door to newcomers is closed.
  bool Suspect(std::uint64_t sender, std::uint64_t now);
  // The lane of a request as it is read.
  Lane Sort(std::uint64_t sender, std::uint64_t fingerprint, std::uint64_t now);
  // At the request's turn: whether it is worked now. A newcomer that meets a closed door is taken as a
  // suspect (lane changes). False: it is dropped unworked (call Unworked).
  bool Take(Lane& lane, std::uint64_t fingerprint, std::uint64_t now);
  // A worked request of lane was refused (or left unanswered): the sender is braked, and a newcomer's
  // refusal is taken from the share (or closes the door).
  void Refused(std::uint64_t sender, Lane lane, std::uint64_t now);
  // A request of lane dropped unworked (no share left, or its queue full): remembered, so that its
  // resend is told; a suspect's also brakes its sender, which so stays a suspect while it sends.
  void Unworked(std::uint64_t sender, Lane lane, std::uint64_t fingerprint, std::uint64_t now);
  // Brakes the sender after a refusal, or (refusal false) only for the datagram of hash repeat. A full
  // table first loses the rows no longer suspect (looked for at most once a BRAKE_MS), else one row
  // past its brake (its sender stays a suspect while the table is full); failing both, a refusal's
  // sender is not held (it is a suspect all the same) and a repeat's row displaces any one.
  void Brake(std::uint64_t sender, std::uint64_t now, bool refusal = true, std::size_t repeat = 0);
  // Forgets the rows no longer suspect; the services call it from their sweep timers.
  void Sweep(std::uint64_t now);
  // Whether the door to newcomers is closed now.
  bool DoorClosed(std::uint64_t now) const;
  std::size_t Held() const { return rows_.size(); }

 private:
  void Refill(std::uint64_t now);
  // Takes one request's work from the share, keeping the reserve unless for a resend.
  bool TakeShare(bool resend, std::uint64_t now);
  // Moves the memory of drops on to the second of now.
  void Age(std::uint64_t now);
  bool Resend(std::uint64_t fingerprint, std::uint64_t now);
  void ClearStale(std::uint64_t now);
  // Drops a row past its brake, looking at ROWS_LOOKED_AT rows at most; false when none was found.
  bool DropOnePastItsBrake(std::uint64_t now);
  static constexpr std::size_t ROWS_LOOKED_AT = 64;

  std::uint64_t seed_ = 0;
  std::unordered_map<std::uint64_t, Row> rows_;
  std::uint64_t clearedAt_ = 0;
  bool cleared_ = false;
  double share_ = SHARE_PER_SECOND + RESEND_RESERVE;
  std::uint64_t refilledAt_ = 0;
  bool refilled_ = false;
  std::uint64_t doorUntil_ = 0;
  bool doorClosed_ = false;
  // Fingerprints of the drops of this second (unsorted), and of the seconds before, sorted, newest
  // first.
  std::vector<std::uint64_t> drops_;
  std::deque<std::vector<std::uint64_t>> earlierDrops_;
  std::uint64_t dropsSince_ = 0;
  bool dropsStarted_ = false;
};

// The waiting requests of a service in their three lanes: newcomers (up to newcomers), resends and
// suspects (up to others each). Popped newcomers first, then resends, then suspects, each in order.
template <typename T>
class CLaneQueues {
 public:
  CLaneQueues(std::size_t newcomers, std::size_t others) : newcomersMax_(newcomers), othersMax_(others) {}

  // False (item untouched) when the lane's queue is full.
  bool Push(CRefusalBudget::Lane lane, T& item) {
    std::deque<T>& q = Of(lane);
    if (q.size() >= (lane == CRefusalBudget::Lane::Newcomer ? newcomersMax_ : othersMax_)) return false;
    q.push_back(std::move(item));
    return true;
  }
  // The next request and its lane; false when none waits.
  bool Pop(T& item, CRefusalBudget::Lane& lane) {
    for (const auto l : {CRefusalBudget::Lane::Newcomer, CRefusalBudget::Lane::Resend, CRefusalBudget::Lane::Suspect}) {
      std::deque<T>& q = Of(l);
      if (q.empty()) continue;
      item = std::move(q.front());
      q.pop_front();
      lane = l;
      return true;
    }
    return false;
  }
  std::size_t Size() const { return newcomers_.size() + resends_.size() + suspects_.size(); }
  // Calls f on every waiting request, then forgets them all.
  template <typename F>
  void Clear(F f) {
    for (std::deque<T>* q : {&newcomers_, &resends_, &suspects_}) {
      for (T& item : *q) f(item);
      q->clear();
    }
  }

 private:
  std::deque<T>& Of(CRefusalBudget::Lane lane) {
    return lane == CRefusalBudget::Lane::Newcomer ? newcomers_
           : lane == CRefusalBudget::Lane::Resend ? resends_
                                                  : suspects_;
  }
  std::size_t newcomersMax_;
  std::size_t othersMax_;
  std::deque<T> newcomers_;
  std::deque<T> resends_;
  std::deque<T> suspects_;
};

}  // namespace qor
