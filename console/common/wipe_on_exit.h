#pragma once
// Clears a secret's bytes when it goes out of scope, so that it does not linger in freed memory.

#include <cstring>
#include <string>

namespace qor {

class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  ~WipeOnExit() { explicit_bzero(secret_.data(), secret_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& secret_;
};

}  // namespace qor
