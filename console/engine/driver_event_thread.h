#pragma once
// The driver's event records and the worker thread that fetches them while billing runs with URL
// logging. The worker is the console's only thread besides the loop: it waits on the driver's eventfd,
// fetches the event queue through a device connection of its own and hands each batch to the loop's
// thread as a queued call. It shares only atomic flags and a posting lock with the loop.

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace qor {

class IOperatorNotifier;

// The most bytes of event records one batch carries.
constexpr std::size_t DRIVER_EVENT_BATCH_MAX = 1024;

// One 5-byte event record: the type and its value (for a URL-log event the client's address, network
// byte order).
struct DriverEvent {
  std::uint8_t type = 0;
  std::uint32_t value = 0;
};

// The records of a batch: the length clamped to DRIVER_EVENT_BATCH_MAX, ceil(length / 5) records, bytes
// beyond the length read as 0 (a trailing fragment is a record of type 0).
std::vector<DriverEvent> ParseDriverEvents(std::span<const std::uint8_t> batch);

// Receives the worker's batches on the thread that created it and hands them to the handler. Every
// batch is posted under the posting lock and the receiver takes that lock before reading it, so the
// hand-over is ordered for ThreadSanitizer too (Qt's own event queue is not instrumented).
class CDriverEventReceiver : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QByteArray&)>;
  CDriverEventReceiver(Handler handler, std::shared_ptr<std::mutex> postLock)
      : handler_(std::move(handler)), postLock_(std::move(postLock)) {}
  Q_INVOKABLE void Deliver(const QByteArray& batch);

 private:
  Handler handler_;
  std::shared_ptr<std::mutex> postLock_;
};

class CDriverEventThread {
 public:
  using Handler = CDriverEventReceiver::Handler;
  // How long Stop waits for a worker that sits in a driver request.
  static constexpr std::chrono::milliseconds STOP_BOUND{2000};

  // handler runs on the creating thread (the loop's) for each batch, through a queued call; batches
  // still queued when this object is destroyed are dropped. The notifier receives the one notice of a
  // worker that did not end in time and must outlive this object.
  CDriverEventThread(Handler handler, IOperatorNotifier& notifier);
  // Stops a running worker.
  ~CDriverEventThread();
  CDriverEventThread(const CDriverEventThread&) = delete;
  CDriverEventThread& operator=(const CDriverEventThread&) = delete;

  // Starts the worker on a duplicate of the driver's eventfd (the caller keeps its own descriptor): it
  // opens its own device connection (failing that, it ends at once), then waits on the eventfd, clears
  // it and fetches the event queue until it is empty, again and again; a fetch that fails makes it open
  // the device afresh, once per wake-up. False when a worker runs or the descriptor cannot be
  // duplicated.
  bool Start(int eventFd);
  // Ends the worker: sets the stop flag, signals the eventfd and waits for the worker's end, at most
  // STOP_BOUND. A worker still inside a driver request then gets one notice and is left to finish on its
  // own: it closes its connection and descriptor when the request returns. Once Stop returns no further
  // batch is posted. Nothing when no worker runs.
  void Stop();
  // True between Start and Stop.
  bool Running() const { return thread_.joinable(); }
  // True once the current worker has ended (by itself, without a device, or stopped); true before Start.
  bool Ended() const;

  // Workers left to finish on their own that are still running (for shut-down and tests).
  static int DetachedWorkers();

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared, int eventFd);

  IOperatorNotifier& notifier_;
  std::shared_ptr<std::mutex> postLock_;
  CDriverEventReceiver receiver_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  int signalFd_ = -1;
};

}  // namespace qor
