#pragma once
// The remote-management service's brake on password guessing, per source address: each refused proof
// in a row doubles the address's pause (1 s, 2 s, 4 s … up to 60 s), during which its connections are
// turned away at once; a right proof ends the streak. Other addresses are never slowed.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor {

class CRemoteGuessBrake {
 public:
  static constexpr std::uint64_t FIRST_PAUSE_MS = 1000;
  static constexpr std::uint64_t MAX_PAUSE_MS = 60000;
  // Addresses remembered at once at most; a full table gives way to the one refused longest ago.
  static constexpr std::size_t TABLE_SIZE = 256;

  // Records a refused proof from address (network byte order) at nowMs (monotonic) and starts its
  // pause. The number of refusals in the address's streak, this one included.
  int Refused(std::uint32_t address, std::uint64_t nowMs);
  // A right proof from address: its streak ends.
  void Cleared(std::uint32_t address);
  // Whether address is in its pause at nowMs.
  bool Paused(std::uint32_t address, std::uint64_t nowMs) const;
  // The refusals of address's streak, 0 when it has none.
  int Refusals(std::uint32_t address) const;
  std::size_t Size() const { return rows_.size(); }

 private:
  struct Row {
    std::uint32_t address = 0;
    int refusals = 0;
    std::uint64_t lastMs = 0;   // the last refusal
    std::uint64_t untilMs = 0;  // the pause's end
  };
  // The row of address, rows_.size() when none.
  std::size_t IndexOf(std::uint32_t address) const;

  std::vector<Row> rows_;
};

}  // namespace qor
