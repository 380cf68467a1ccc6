#pragma once
// The adapter list answered by the driver: pairs of UTF-16 names and descriptions.

#include <cstdint>
#include <span>

#include "dll/include/qormonitor32_layouts.h"

namespace qor::dll {

// Parses the driver's answer into table (which it overwrites): the answer's first u32, then from byte
// 4 pairs of a name, its terminator and any further zero units, a description and its terminator,
// while the unit after a description's terminator is not 0, at most 10 pairs. Whole 16-bit units are
// read, never past the answer; texts over 127 units are cut to 127 and a terminator; a pair whose
// name or description has no terminator before the answer's end is not listed. Returns the pairs
// listed.
int ParseAdapterList(std::span<const std::uint8_t> answer, DriverAdapterList* table);

}  // namespace qor::dll
