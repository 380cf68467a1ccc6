#pragma once

#include <string>

namespace qor {

// A value read from the database as it goes into a line of dberror.txt: in quotes, control
// characters shown as '?', so that no value can end the line or add one of its own.
inline std::string QuotedForLog(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return "\"" + text + "\"";
}

}  // namespace qor
