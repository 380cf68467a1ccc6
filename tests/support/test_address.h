#pragma once
// A dotted text's address for the tests' own texts, which are valid.

#include <cstdint>
#include <string>

#include "console/common/net_text.h"

namespace qor::test {

// IPv4 in network byte order of a dotted quad; 0 for a text that is not one.
inline std::uint32_t Ip(const std::string& dotted) { return ParseAddress(dotted).value_or(0); }

}  // namespace qor::test
