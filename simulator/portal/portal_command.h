#pragma once
// The portal's UDP commands to the console (login, logout, top-up), as the web portal sends them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::portalsim {

// The console's port for portal commands.
inline constexpr std::uint16_t PORTAL_COMMAND_PORT = 11115;

// "<data=" + command + ">", then "<name=value>" for each field in order, then "</data>\r\n"; the
// values are UTF-8 and go out in GBK.
std::string PortalCommandText(std::string_view command, const std::vector<std::pair<std::string, std::string>>& fields);

// Sends bytes as one UDP datagram from the address from (an ephemeral port) to to:port. False with a
// reason in error when an address is not dotted IPv4 or a socket call fails.
bool SendDatagramFrom(const std::string& from, const std::string& to, std::uint16_t port, std::string_view bytes,
                      std::string* error);

}  // namespace qor::portalsim
