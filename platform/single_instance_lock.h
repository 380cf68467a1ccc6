#pragma once
// The console's single-instance marker: an exclusively locked pid file. The lock, not the file's
// existence, tells that a console runs; a killed console's lock dies with its process.

#include <string>

namespace qor {

class SingleInstanceLock {
 public:
  enum class Result { Acquired, HeldByOther, Failed };

  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Opens (creating) path, takes the exclusive lock without waiting, truncates the file and writes
  // "%d\r\n" with this process's id. HeldByOther leaves the file untouched; Failed sets Error().
  Result Acquire(const std::string& path);
  // Unlinks the file while still holding the lock, then closes it. Nothing when not held.
  void Release();

  bool Held() const { return fd_ >= 0; }
  // Whether another process holds the lock of path, without creating or changing the file: true only
  // when a shared lock is refused as "would block". A missing or unreadable file is not held.
  static bool IsHeld(const std::string& path);
  // The failing step and the system's error text after Failed.
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

}  // namespace qor
