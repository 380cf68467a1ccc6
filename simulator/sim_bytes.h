#pragma once
// Little-endian fields at byte offsets of the simulator's blocks, and the keys under which it counts
// calls and keeps the last block of each kind of request.

#include <cstdint>
#include <string>

#include "dll/block_io.h"

namespace qor::sim {

using qor::dll::GetU16;
using qor::dll::GetU32;
using qor::dll::PutU16;
using qor::dll::PutU32;

// "g<group>/d<direction>" for a request, "c<code>" for a group-0 control code.
inline std::string RequestKey(int group, int direction) {
  return "g" + std::to_string(group) + "/d" + std::to_string(direction);
}
inline std::string ControlKey(std::uint32_t code) { return "c" + std::to_string(code); }

// The name of a channel code ("request", "set-oid", "reset", "list-adapters", "write-frame",
// "read-frame"); empty for an unknown code.
std::string ChannelCodeName(std::uint32_t code);
// The channel code of a name; 0 when unknown.
std::uint32_t ChannelCodeOf(const std::string& name);

// Lower-case hex of bytes, and back (nothing for odd length or a non-hex digit).
std::string HexOf(const std::uint8_t* data, std::size_t n);
bool ParseHex(const std::string& text, std::string* out);

}  // namespace qor::sim
