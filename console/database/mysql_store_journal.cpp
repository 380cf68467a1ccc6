// The journal after billing stopped: records that waited out an outage reach the server as soon as it
// answers, without waiting for the next start of billing.
#include "console/database/mysql_store.h"

#include <utility>

namespace qor {
namespace {

// A server that answered while another session's lock held the records back is asked again after this
// long: a lock (a backup's, a report's) may end any moment, and its records should follow at once.
// Each try may wait out the lock once (1 s), so the console's loop stays free most of the time.
constexpr std::uint64_t LOCK_RETRY_MS = 2000;

}  // namespace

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
  bool heldByLock = false;
  if (OpenAttempt()) {
    PrepareSession();
    connected_ = 1;
    ReplayPending();
    written = journal_.Empty();
    // Stopped on another session's lock: the server answered, and the link is not to blame.
    heldByLock = !written && journalHeldByLock_ && linked_;
  } else {
    LogError();
  }
  // ReleaseConnection forgets the pause; a failed attempt starts or lengthens it.
  const std::uint32_t pause = pauseMs_;
  ReleaseConnection();
  if (heldByLock) {
    retryAtMs_ = clock_.MonotonicMs() + LOCK_RETRY_MS;
  } else if (!written) {
    // As while billing runs: after a failed attempt none for a pause, doubling up to a minute.
    pauseMs_ = pause;
    PauseReconnects();
  }
  linkObserver_ = std::move(observer);
  return written ? 1 : 0;
}

}  // namespace qor
