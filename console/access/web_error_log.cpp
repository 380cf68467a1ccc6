#include "console/access/web_error_log.h"

#include <algorithm>

#include "console/common/gbk.h"
#include "console/common/write_file_whole.h"

namespace qor {

CWebErrorLog::CWebErrorLog() {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { WriteLeftOut(); });
}

void CWebErrorLog::SetFolder(const std::string& folder) {
  path_.clear();
  if (folder.empty()) return;
  path_ = folder;
  if (path_.back() != '/') path_ += '/';
  path_ += "weberror.log";
}

void CWebErrorLog::Write(std::string_view reason, std::string_view line) {
  if (path_.empty()) return;
  WriteLeftOut();
  const std::uint64_t now = clock_->MonotonicMs();
  if (limiter_.Allow(reason, now)) {
    std::string bytes(line);
    bytes += "\r\n";
    AppendToFile(path_, bytes);
  }
  ArmTimer(now);
}

void CWebErrorLog::WriteLeftOut() {
  const std::uint64_t now = clock_->MonotonicMs();
  std::string bytes;
  for (const auto& left : limiter_.TakeLeftOut(now)) {
    const std::string reason = left.reason.empty() ? std::string("其他") : left.reason;
    bytes += GbkFromUtf8(reason + "另有" + std::to_string(left.count) + "条同类记录未写入(" +
                         std::to_string(left.windowMs / 1000) + "秒内)\r\n");
  }
  if (!bytes.empty() && !path_.empty()) AppendToFile(path_, bytes);
  ArmTimer(now);
}

void CWebErrorLog::ArmTimer(std::uint64_t nowMs) {
  const auto due = limiter_.NextDueMs();
  if (!due) {
    timer_.stop();
    return;
  }
  const std::uint64_t wait = *due > nowMs ? *due - nowMs : 0;
  // A timer already set for the same moment or earlier stays; a clock that a test holds still only
  // makes it fire again a window later.
  const int ms = static_cast<int>(std::min<std::uint64_t>(wait, CLogLimiter::LONGEST_WINDOW_MS));
  if (timer_.isActive() && timer_.remainingTime() <= ms) return;
  timer_.start(ms);
}

}  // namespace qor
