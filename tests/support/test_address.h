#pragma once
// Addresses in tests: the network-order value of a dotted IPv4 text, the form the system stores.

#include <cstdint>
#include <string_view>

#include "console/common/net_text.h"

namespace qor::test {

// 0 for a text that is not a dotted quad (the tests' own texts are valid).
inline std::uint32_t Ip(std::string_view dotted) { return ParseAddress(dotted).value_or(0); }

}  // namespace qor::test
