#include "console/common/refusal_budget.h"

#include <algorithm>
#include <random>

namespace qor {
namespace {

constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

std::uint64_t Mix(std::uint64_t h, std::string_view bytes) {
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * FNV_PRIME;
  return h;
}

// Time from then to now; 0 when now lies before then (a clock that never goes back keeps it so).
std::uint64_t Since(std::uint64_t then, std::uint64_t now) { return now > then ? now - then : 0; }

}  // namespace

CRefusalBudget::CRefusalBudget() {
  std::random_device random;
  seed_ = (static_cast<std::uint64_t>(random()) << 32) ^ random();
}

std::uint64_t CRefusalBudget::Fingerprint(std::uint64_t sender, std::string_view request, std::string_view more) const {
  std::uint64_t h = seed_ ^ 0xcbf29ce484222325ull;
  for (int i = 0; i < 8; ++i) h = (h ^ ((sender >> (8 * i)) & 0xff)) * FNV_PRIME;
  h = Mix(h, request);
  // The length keeps "ab"+"c" apart from "a"+"bc".
  h = (h ^ request.size()) * FNV_PRIME;
  h = Mix(h, more);
  // A final mix, so that neighbouring inputs spread over the whole word.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

const CRefusalBudget::Row* CRefusalBudget::Find(std::uint64_t sender) const {
  if (rows_.empty()) return nullptr;
  const auto found = rows_.find(sender);
  return found == rows_.end() ? nullptr : &found->second;
}

bool CRefusalBudget::Braked(std::uint64_t sender, std::uint64_t now) const {
  const Row* row = Find(sender);
  return row != nullptr && Since(row->at, now) < BRAKE_MS;
}

bool CRefusalBudget::Suspect(std::uint64_t sender, std::uint64_t now) {
  const Row* row = Find(sender);
  if (row != nullptr && row->refusal && Since(row->at, now) < SUSPECT_MS) return true;
  if (DoorClosed(now)) return true;
  if (row != nullptr || rows_.size() < TABLE_SIZE) return false;
  // Full: of a flood from more senders than it holds, the senders it could not hold are suspects too.
  ClearStale(now);
  return rows_.size() >= TABLE_SIZE;
}

CRefusalBudget::Lane CRefusalBudget::Sort(std::uint64_t sender, std::uint64_t fingerprint, std::uint64_t now) {
  if (!Suspect(sender, now)) return Lane::Newcomer;
  return Resend(fingerprint, now) ? Lane::Resend : Lane::Suspect;
}

bool CRefusalBudget::Take(Lane& lane, std::uint64_t fingerprint, std::uint64_t now) {
  if (lane == Lane::Newcomer) {
    if (!DoorClosed(now)) return true;
    lane = Resend(fingerprint, now) ? Lane::Resend : Lane::Suspect;
  }
  return TakeShare(lane == Lane::Resend, now);
}

void CRefusalBudget::Refused(std::uint64_t sender, Lane lane, std::uint64_t now) {
  Brake(sender, now);
  if (lane == Lane::Newcomer && !TakeShare(false, now)) {
    // More newcomers refused than the share holds: a flood from fresh senders, each of which would
    // otherwise cost the database once before it is a suspect.
    doorClosed_ = true;
    doorUntil_ = now + DOOR_MS;
  }
}

void CRefusalBudget::Unworked(std::uint64_t sender, Lane lane, std::uint64_t fingerprint, std::uint64_t now) {
  Age(now);
  if (drops_.size() < DROPS_PER_SECOND_MAX) drops_.push_back(fingerprint);
  // A newcomer dropped for a full queue is no suspect for it: a crowd of honest clients logging in at
  // once (after a restart) must not make suspects of each other.
  if (lane != Lane::Newcomer) Brake(sender, now);
}

void CRefusalBudget::Brake(std::uint64_t sender, std::uint64_t now, bool refusal, std::size_t repeat) {
  const auto found = rows_.find(sender);
  if (found != rows_.end()) {
    found->second = Row{now, refusal, repeat};
    return;
  }
  if (rows_.size() >= TABLE_SIZE) {
    ClearStale(now);
    if (rows_.size() >= TABLE_SIZE && !DropOnePastItsBrake(now)) {
      // Full of senders within their brake: this one stays a suspect without a row of its own while
      // that lasts.
      if (refusal) return;
      rows_.erase(rows_.begin());
    }
  }
  rows_.emplace(sender, Row{now, refusal, repeat});
}

bool CRefusalBudget::DropOnePastItsBrake(std::uint64_t now) {
  // A row past its brake only keeps its sender a suspect, and a sender the full table does not hold
  // is one anyway; its place brakes a sender that floods now (from one host, that is what keeps its
  // datagrams from costing more than a look-up each). A few rows are looked at, not the whole table.
  auto row = rows_.begin();
  for (std::size_t i = 0; i < ROWS_LOOKED_AT && row != rows_.end(); ++i, ++row) {
    if (Since(row->second.at, now) >= BRAKE_MS) {
      rows_.erase(row);
      return true;
    }
  }
  return false;
}

void CRefusalBudget::Sweep(std::uint64_t now) {
  std::erase_if(rows_, [now](const auto& row) { return Since(row.second.at, now) >= SUSPECT_MS; });
}

bool CRefusalBudget::DoorClosed(std::uint64_t now) const {
  return doorClosed_ && now < doorUntil_;
}

void CRefusalBudget::ClearStale(std::uint64_t now) {
  // A full table is looked through at most once a brake: a flood from fresh senders would otherwise
  // have it looked through at every datagram.
  if (cleared_ && Since(clearedAt_, now) < BRAKE_MS) return;
  cleared_ = true;
  clearedAt_ = now;
  Sweep(now);
}

void CRefusalBudget::Refill(std::uint64_t now) {
  if (!refilled_) {
    refilled_ = true;
    refilledAt_ = now;
    return;
  }
  const std::uint64_t elapsed = Since(refilledAt_, now);
  refilledAt_ += elapsed;
  // A quiet spell of any length fills the share to its cap (a double holds any such product).
  share_ = std::min<double>(SHARE_PER_SECOND + RESEND_RESERVE,
                            share_ + static_cast<double>(elapsed) * (SHARE_PER_SECOND / 1000.0));
}

bool CRefusalBudget::TakeShare(bool resend, std::uint64_t now) {
  Refill(now);
  if (share_ < (resend ? 1 : 1 + RESEND_RESERVE)) return false;
  share_ -= 1;
  return true;
}

void CRefusalBudget::Age(std::uint64_t now) {
  if (!dropsStarted_) {
    dropsStarted_ = true;
    dropsSince_ = now;
    return;
  }
  const std::uint64_t seconds = Since(dropsSince_, now) / 1000;
  if (seconds == 0) return;
  // Sorted once, when its second is over, the memory of a second is searched by halving.
  std::sort(drops_.begin(), drops_.end());
  earlierDrops_.push_front(std::move(drops_));
  drops_ = {};
  // After a quiet spell longer than the memory, every earlier second is forgotten.
  const std::uint64_t empty = std::min<std::uint64_t>(seconds, DROP_MEMORY_SECONDS + 1);
  for (std::uint64_t i = 1; i < empty; ++i) earlierDrops_.emplace_front();
  while (earlierDrops_.size() > DROP_MEMORY_SECONDS) earlierDrops_.pop_back();
  dropsSince_ += seconds * 1000;
}

bool CRefusalBudget::Resend(std::uint64_t fingerprint, std::uint64_t now) {
  Age(now);
  return std::any_of(earlierDrops_.begin(), earlierDrops_.end(), [fingerprint](const std::vector<std::uint64_t>& v) {
    return std::binary_search(v.begin(), v.end(), fingerprint);
  });
}

}  // namespace qor
