// The journal after billing stopped: records that waited out an outage reach the server as soon as it
// answers, without waiting for the next start of billing.
#include "console/database/mysql_store.h"

#include <utility>

namespace qor {

int CMySqlStore::WriteJournalWhileClosed() {
  if (journal_.Empty()) return 1;
  if (connected_ != 0) {
    ReplayPending();
    return journal_.Empty() ? 1 : 0;
  }
  if (host_.empty() || clock_.MonotonicMs() < retryAtMs_) return 0;
  // One connection with the settings of the last Connect, the server the records belong to. Nobody
  // is told of the link here: billing has stopped, and the outage was told while it ran.
  auto observer = std::exchange(linkObserver_, nullptr);
  bool written = false;
  if (OpenAttempt()) {
    PrepareSession();
    connected_ = 1;
    ReplayPending();
    written = journal_.Empty();
  } else {
    LogError();
  }
  // ReleaseConnection forgets the pause; a failed attempt starts or lengthens it.
  const std::uint32_t pause = pauseMs_;
  ReleaseConnection();
  if (!written) {
    // As while billing runs: after a failed attempt none for a pause, doubling up to a minute.
    pauseMs_ = pause;
    PauseReconnects();
  }
  linkObserver_ = std::move(observer);
  return written ? 1 : 0;
}

}  // namespace qor
