#pragma once
// The bound on a log that network senders can write to at will (a faulty portal in a loop, a flood of
// logins, any LAN host's datagrams): each reason of the log gets a few lines a window; the
// lines beyond are left out and counted, and once the window ends the writer adds one line with that
// count. A reason whose window ended with lines left out gets a window twice as long (at most
// LONGEST_WINDOW_MS), so a flood that goes on for months writes a few lines a minute for each reason;
// a reason that went quiet for a window's length starts again at FIRST_WINDOW_MS. Every kind of
// fault still shows, whatever a flood of another kind does.
// Plain C++: times are the console's 64-bit monotonic milliseconds; the writer owns the file.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class CLogLimiter {
 public:
  // The lines of each reason a window unless the writer gives another share.
  static constexpr int LINES_PER_WINDOW = 5;
  static constexpr std::uint64_t FIRST_WINDOW_MS = 1000;
  static constexpr std::uint64_t LONGEST_WINDOW_MS = 60000;
  // Reasons held at once. The writers' reasons are a fixed set far below it; past it, a new reason
  // shares the row of OVERFLOW_REASON, so the table stays bounded whatever a caller passes.
  static constexpr std::size_t REASONS_MAX = 256;
  static constexpr std::string_view OVERFLOW_REASON = "";

  // The lines of one reason left out in one window.
  struct LeftOut {
    std::string reason;
    std::uint64_t count = 0;
    std::uint64_t windowMs = 0;  // the length of the window they were left out of
  };

  explicit CLogLimiter(int linesPerWindow = LINES_PER_WINDOW) : linesPerWindow_(linesPerWindow) {}

  // Whether a line of reason may be written at nowMs; a line that may not is counted as left out.
  bool Allow(std::string_view reason, std::uint64_t nowMs);
  // The counts of the windows that have ended by nowMs, each handed out once. The
  // writer writes one line for each, before the next line it allows.
  std::vector<LeftOut> TakeLeftOut(std::uint64_t nowMs);
  // When the next count falls due (the end of the earliest window with lines left out); nothing when
  // no line is left out. A writer with a timer arms it for then.
  std::optional<std::uint64_t> NextDueMs() const;

 private:
  struct Row {
    std::uint64_t start = 0;
    std::uint64_t length = FIRST_WINDOW_MS;
    int written = 0;
    std::uint64_t leftOut = 0;
  };
  // Starts the row's next window at nowMs when its window has ended, keeping its count for TakeLeftOut.
  void Roll(const std::string& reason, Row& row, std::uint64_t nowMs);

  int linesPerWindow_;
  std::map<std::string, Row, std::less<>> rows_;
  std::vector<LeftOut> due_;
};

}  // namespace qor
