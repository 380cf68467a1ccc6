#pragma once

#include <string>
#include <string_view>

namespace qor {

// Replaces the file at path by bytes: a temporary file in the same folder, fsync, rename, then the
// folder is synced. The file gets the given mode. False on any failure, the old file left intact.
bool WriteFileWhole(const std::string& path, std::string_view bytes, unsigned mode = 0644);
// The same, the file owned by owner and group (a file put back or rewritten keeps whose it was).
// False, the old file left intact, when the owner cannot be given.
bool WriteFileWhole(const std::string& path, std::string_view bytes, unsigned mode, unsigned owner, unsigned group);

// Writes all of bytes to fd, going on after short writes and EINTR. False when a write fails.
bool WriteFdWhole(int fd, std::string_view bytes);

// Appends bytes to a log file, creating it when missing with mode 0640 (logs hold user ids and
// addresses); an existing file keeps its mode. False on failure.
bool AppendToFile(const std::string& path, std::string_view bytes);

}  // namespace qor
