#pragma once
// SSDP search answers of the UPnP gateway device, as pure functions: the console answers a search
// for the root device, the Internet Gateway Device type or its WANIPConnection service, by unicast
// and only to admitted clients. It never announces itself.

#include <QByteArray>

#include <cstddef>
#include <string_view>

namespace qor {

// The device identifier: the SSDP USN and the SID of every event subscription.
inline constexpr const char* UPNP_DEVICE_UUID = "uuid:E4E254D1_B5DC_4A98_97A4_BB9F0DA07883";
// The SERVER header of every answer.
inline constexpr const char* UPNP_SERVER_TEXT = "QorMonitor/8 UPnP/1.0 8/1";
// The SSDP group and port.
inline constexpr const char* SSDP_GROUP_TEXT = "239.255.255.250";
inline constexpr std::uint16_t UPNP_PORT = 1900;
// A datagram longer than this is dropped.
inline constexpr std::size_t SSDP_MAX_DATAGRAM = 1023;

// The answer to a search: request holds the received bytes (the text ends at its first NUL; any
// case), lanText the dotted LAN address for LOCATION. Returns a new buffer with the whole answer, or
// an empty one when the text is not a search the device answers (not "M-SEARCH * HTTP/1.1", no
// "ssdp:discover" MAN, no ST, or another target, "ssdp:all" included).
QByteArray BuildSsdpResponse(const QByteArray& request, std::string_view lanText);

// The datagram gate: a datagram counts only when it came in on one of the device's two SSDP sockets,
// arrived on the LAN interface (arrivalIndex is the interface index IP_PKTINFO reports) and its
// sender is admitted (in the client table, online or within its 600 s after logout).
bool SsdpDatagramCounts(bool onDeviceSocket, unsigned arrivalIndex, unsigned lanIndex, bool senderAdmitted);

}  // namespace qor
