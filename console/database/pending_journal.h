#pragma once
// The journal of billing writes that could not reach the database: one record per line, appended
// whole (fsync'd) to a file of the program folder readable by its owner only, and read back in order
// when the database answers again. The records are written so that applying one twice leaves the
// database as applying it once; the journal therefore never needs to know how far a replay came
// before it was killed.

#include <string>
#include <vector>

namespace qor {

// One journaled write: a kind letter and its values (UTF-8 texts).
struct PendingRecord {
  char kind = 0;
  std::vector<std::string> fields;
  bool operator==(const PendingRecord&) const = default;
};

class CPendingJournal {
 public:
  // The journal's file; whether it holds records is read from it once here.
  void SetPath(const std::string& path);
  const std::string& Path() const { return path_; }
  // True when the file holds no record (or no path is set).
  bool Empty() const { return empty_; }
  // Appends one record as one line and syncs it to disk. A failed or short write cuts the file back to
  // its size before the write, so no partial line remains; false then.
  bool Append(const PendingRecord& record);
  // The whole records of the file in their order. A line that does not decode, and a last line
  // without its end, is no record: it goes to damaged (without its end) when given, else is skipped.
  std::vector<PendingRecord> Load(std::vector<std::string>* damaged = nullptr) const;
  // Replaces the file with the given records (removes it when there is none). False when the file
  // could not be replaced; it then keeps every record it held.
  bool Rewrite(const std::vector<PendingRecord>& records);

  // The line of a record, ending in "\n"; and back (nothing for a line that is not one).
  static std::string Encode(const PendingRecord& record);
  static bool Decode(const std::string& line, PendingRecord& record);

 private:
  std::string path_;
  bool empty_ = true;
};

}  // namespace qor
