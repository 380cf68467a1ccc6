#pragma once
// The visit log: one GBK text file, shared by the access records, the URL log and the start and stop
// of billing. Tab-separated with a header line, or running text, as its path selects; rotated once it
// grows past VISIT_LOG_MAX_BYTES without ever deleting a line.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace qor {

constexpr std::int64_t VISIT_LOG_MAX_BYTES = 20971520;
// Records kept in memory while the file refuses writes; beyond this the oldest are dropped and counted.
constexpr std::size_t VISIT_LOG_MAX_PENDING = 10000;

class CVisitLog {
 public:
  CVisitLog() = default;
  ~CVisitLog();
  CVisitLog(const CVisitLog&) = delete;
  CVisitLog& operator=(const CVisitLog&) = delete;

  // True when the path selects the tab-separated form: ".xls" at a position after its first character
  // (so "a.xlsx" does, ".xls" alone does not).
  static bool IsTabSeparatedPath(const std::string& path);
  // The name the log is rotated to: formed in the file name (after the last "/"), "1" inserted before
  // its last "." when that "." is not the name's first character, else the name followed by "1".
  static std::string BackupName(const std::string& path);
  // The first line of a tab-separated log, UTF-8.
  static const char* HeaderLine();

  // Opens the path for appending, creating the file when missing (an open log is closed first). In the
  // tab-separated form an empty file gets the header line. False when the file cannot be opened; the log
  // is then closed.
  bool Open(const std::string& path);
  // Closes the file; the tab flag becomes false. Nothing when closed.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool TabFormat() const { return tab_; }
  const std::string& Path() const { return path_; }

  // Writes one record (UTF-8 text, written as GBK), then rotates when the file has grown past
  // VISIT_LOG_MAX_BYTES: the log is renamed over the backup and the path opened anew (with the header in
  // the tab-separated form). A rename that fails keeps the log open and appending; the rotation is tried
  // again after the next record. False only when the path could not be opened again after a rename (the
  // log is then closed and the caller turns site-visit logging off); a write to a closed log does nothing
  // and gives true.
  //
  // A record is in the file whole or not at all: a write the file refuses or takes only in part (a
  // full disk) is cut back off, and the record waits in memory (the oldest beyond
  // VISIT_LOG_MAX_PENDING are dropped and their number written as one line later); waiting records go
  // before any new one, in their order, as soon as the file takes them.
  bool Write(std::string_view utf8);
  // Writes the waiting records if the file takes them now; true when none waits afterwards.
  bool Flush();
  // Records waiting in memory, and the number dropped from a full queue since the last line saying so.
  std::size_t Pending() const { return pending_.size(); }
  std::uint64_t Dropped() const { return dropped_; }
  // Called once when the file starts refusing records, again only after it took them all.
  void SetFailureObserver(std::function<void()> observer) { failureObserver_ = std::move(observer); }

 private:
  // Appends bytes whole or not at all.
  bool WriteBytes(std::string_view bytes);
  bool OpenFile();
  bool RotateIfFull();
  void Keep(std::string gbk);

  int fd_ = -1;
  bool tab_ = false;
  std::string path_;
  std::deque<std::string> pending_;  // GBK records in their order
  std::uint64_t dropped_ = 0;
  bool failing_ = false;
  std::function<void()> failureObserver_;
};

}  // namespace qor
