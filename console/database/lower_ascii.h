#pragma once

#include <string>

namespace qor {

// The text with A-Z turned into a-z and every other byte kept: MACs read from the database are
// compared in lower case, and GBK bytes of other characters never fall in A-Z as lead bytes.
inline std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace qor
