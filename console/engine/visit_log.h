#pragma once
// The visit log: one GBK text file, shared by the access records, the URL log and the start and stop
// of billing. Tab-separated with a header line, or running text, as its path selects; rotated once it
// grows past VISIT_LOG_MAX_BYTES without ever deleting a line.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

constexpr std::int64_t VISIT_LOG_MAX_BYTES = 20971520;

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
  bool Write(std::string_view utf8);

 private:
  bool WriteBytes(std::string_view bytes);
  bool OpenFile();
  bool RotateIfFull();

  int fd_ = -1;
  bool tab_ = false;
  std::string path_;
};

}  // namespace qor
