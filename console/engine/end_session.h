#pragma once
// Pieces of ending a session that stand on their own.

#include <cstdint>

#include "console/common/session_record.h"

namespace qor {

// A session's bytes since the last count. A count below the last one is a counter the driver restarted
// (a fold, a re-admission): all of it is new.
inline std::uint32_t TrafficSince(std::uint32_t now, std::uint32_t before) { return now >= before ? now - before : now; }

// Hands the group of an ending session over, so that the group lives on under a holder with its usage
// intact. d: the session's bytes since the last refresh.
// - A member: the holder's bytes used grow by d when the holder is data-metered; the group shrinks by
//   one and the member leaves the holder's members.
// - A holder with members: its own bytes used grow by d when data-metered and the group shrinks by one;
//   its first member becomes the holder, taking the group size, both allowances and the bytes,
//   kilobytes and seconds used; the other members follow it, in order.
// - A single session: nothing.
// Afterwards the record belongs to no group.
void HandOverSessionGroup(CSessionRecord& record, std::uint32_t d);

}  // namespace qor
