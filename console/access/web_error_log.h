#pragma once
// weberror.log of the portal client and of the portal command listener: the portal's faults, and the
// commands and logins turned away. Network senders drive it (a faulty portal in a loop, a flood of
// logins), so each reason gets a few lines a window (CLogLimiter) and then one line with the count
// of those left out: "<reason>另有N条同类记录未写入(S秒内)". Runs on the console's thread.

#include <QTimer>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/common/clock.h"
#include "console/common/log_limiter.h"

namespace qor {

class CWebErrorLog {
 public:
  CWebErrorLog();
  CWebErrorLog(const CWebErrorLog&) = delete;
  CWebErrorLog& operator=(const CWebErrorLog&) = delete;

  // The program folder the log lies in; empty: nothing is written.
  void SetFolder(const std::string& folder);
  // The clock of the windows (the real one unless set); it must outlive the log.
  void SetClock(const IClock& clock) { clock_ = &clock; }

  // Appends the line (GBK bytes, without the line end) unless its reason (UTF-8, a fixed text of the
  // writer's) has written its share of this window; first the counts that have fallen due.
  void Write(std::string_view reason, std::string_view line);
  // Appends the counts of lines left out whose windows have ended; a timer calls it once they are due.
  void WriteLeftOut();

 private:
  void ArmTimer(std::uint64_t nowMs);

  std::string path_;
  RealClock realClock_;
  const IClock* clock_ = &realClock_;
  CLogLimiter limiter_;
  QTimer timer_;
};

}  // namespace qor
