#include "console/engine/driver_event_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "console/common/byte_reader.h"
#include "console/engine/console_interfaces.h"
#include "console/engine/driver_api.h"

namespace qor {

std::vector<DriverEvent> ParseDriverEvents(std::span<const std::uint8_t> batch) {
  const std::size_t length = std::min(batch.size(), DRIVER_EVENT_BATCH_MAX);
  // Whole records only: a trailing fragment is padded with zeros.
  std::vector<std::uint8_t> padded(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(length));
  padded.resize((length + 4) / 5 * 5, 0);
  std::vector<DriverEvent> events;
  events.reserve(padded.size() / 5);
  ByteReader reader(padded);
  while (reader.remaining() >= 5) {
    DriverEvent e;
    e.type = reader.u8();
    // The address bytes stand in network order, as the session table keeps addresses.
    const auto value = reader.bytes(4);
    std::memcpy(&e.value, value.data(), 4);
    events.push_back(e);
  }
  return events;
}

namespace {
std::atomic<int> g_detachedWorkers{0};
}  // namespace

// What the loop's thread and one worker share. The worker holds it until it ends, so a worker left to
// finish on its own never touches the CDriverEventThread.
struct CDriverEventThread::Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::mutex endMutex;  // carries the end to the waiting Stop
  std::condition_variable endedSignal;
  bool detached = false;  // guarded by endMutex
  std::shared_ptr<std::mutex> postLock;
  CDriverEventReceiver* receiver = nullptr;

  // Posts a batch unless stop is set. Stop takes the posting lock after setting the flag, so nothing is
  // posted once Stop has returned and the receiver is never reached after its owner stopped.
  void Post(const char* bytes, std::size_t n) {
    std::lock_guard<std::mutex> lock(*postLock);
    if (stop) return;
    QMetaObject::invokeMethod(receiver, "Deliver", Qt::QueuedConnection,
                              Q_ARG(QByteArray, QByteArray(bytes, static_cast<qsizetype>(n))));
  }

  void Finish() {
    std::lock_guard<std::mutex> lock(endMutex);
    ended = true;
    if (detached) --g_detachedWorkers;
    endedSignal.notify_all();
  }
};

void CDriverEventReceiver::Deliver(const QByteArray& batch) {
  // Pairs with the worker's posting lock: the batch was built and posted under it.
  { std::lock_guard<std::mutex> lock(*postLock_); }
  handler_(batch);
}

CDriverEventThread::CDriverEventThread(Handler handler, IOperatorNotifier& notifier)
    : notifier_(notifier),
      postLock_(std::make_shared<std::mutex>()),
      receiver_(std::move(handler), postLock_) {}

CDriverEventThread::~CDriverEventThread() { Stop(); }

int CDriverEventThread::DetachedWorkers() { return g_detachedWorkers.load(); }

bool CDriverEventThread::Ended() const { return shared_ == nullptr || shared_->ended; }

bool CDriverEventThread::Start(int eventFd) {
  if (thread_.joinable()) return false;
  const int workerFd = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
  if (workerFd < 0) return false;
  signalFd_ = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
  if (signalFd_ < 0) {
    ::close(workerFd);
    return false;
  }
  // Fresh flags for every run: a worker of an earlier run that was left to finish keeps its own.
  shared_ = std::make_shared<Shared>();
  shared_->postLock = postLock_;
  shared_->receiver = &receiver_;
  thread_ = std::thread(&CDriverEventThread::Run, shared_, workerFd);
  return true;
}

void CDriverEventThread::Stop() {
  if (!thread_.joinable()) return;
  shared_->stop = true;
  { std::lock_guard<std::mutex> lock(*postLock_); }  // a post in progress completes before Stop goes on
  const std::uint64_t one = 1;
  (void)!::write(signalFd_, &one, sizeof one);
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(shared_->endMutex);
    ended = shared_->endedSignal.wait_for(lock, STOP_BOUND, [this] { return shared_->ended.load(); });
    if (!ended) {
      shared_->detached = true;
      ++g_detachedWorkers;
    }
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
    notifier_.Notify("驱动事件线程在2秒内没有结束，已不再等待它。");
  }
  ::close(signalFd_);
  signalFd_ = -1;
}

void CDriverEventThread::Run(std::shared_ptr<Shared> shared, int eventFd) {
  DriverAdapter* adapter = Dll().DLL_FUNC_03(DRIVER_DEVICE_NAME);
  if (adapter == nullptr) {
    shared->stop = true;
    ::close(eventFd);
    shared->Finish();
    return;
  }
  std::array<std::uint8_t, DRIVER_EVENT_BATCH_MAX> buffer{};
  while (!shared->stop) {
    pollfd p{eventFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) break;
    // Clear the event before fetching: records queued after this read signal it again, so none is lost
    // and a quiet driver never makes the worker spin.
    std::uint64_t count = 0;
    (void)!::read(eventFd, &count, sizeof count);
    if (shared->stop) break;
    // Fetch until the queue is empty. The stop flag is tested after the round, before the next wait.
    bool reopened = false;
    while (!shared->stop) {
      std::int32_t length = 0;
      if (adapter != nullptr && Dll().DLL_FUNC_42(adapter, buffer.data(), &length) != 0) {
        if (length <= 0) break;
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size());
        shared->Post(reinterpret_cast<const char*>(buffer.data()), n);
        continue;
      }
      // A failed fetch closed the connection (or the driver was loaded afresh): once per wake-up the
      // device is opened again and the fetch repeated; a driver that signals its event again later
      // finds the worker ready, and one that is gone costs no more than a failed connect.
      if (reopened || shared->stop) break;
      reopened = true;
      Dll().DLL_FUNC_11(adapter);
      adapter = Dll().DLL_FUNC_03(DRIVER_DEVICE_NAME);
    }
  }
  Dll().DLL_FUNC_11(adapter);
  ::close(eventFd);
  shared->Finish();
}

}  // namespace qor
