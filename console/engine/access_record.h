#pragma once
// The texts of the access records, the URL log lines and the ARP-spoofing log, built in UTF-8 (the
// visit log converts them to GBK once, when it writes them).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/common/net_text.h"

namespace qor {

class CSessionRecord;

// Bytes that a client's traffic chose (host names the driver saw, requested URLs) as they may stand in
// a log line or a userlog row: every byte below 0x20, 0x7F and every byte above 0x7F becomes "%XX"
// (upper-case hex), so no client can add lines or columns, and every text is plain ASCII.
std::string EscapeClientText(std::string_view bytes);

// The host name of one 32-byte entry of the driver's visited destinations: its bytes up to the first
// NUL, all 32 when there is none. The result views the entry.
std::string_view HostNameField(std::span<const std::uint8_t, 32> entry);

// The IP protocol numbers the driver reports for a destination.
inline constexpr std::uint32_t IP_PROTOCOL_ICMP = 1;
inline constexpr std::uint32_t IP_PROTOCOL_TCP = 6;
inline constexpr std::uint32_t IP_PROTOCOL_UDP = 17;

// One item of an access record's destinations text: "[name-tcp-port]", "[name-udp-port]",
// "[name-icmp]" or "[name-其它协议号N]"; with an empty name the destination's dotted address stands in
// its place. address: network order; port: host order.
std::string DestinationItem(std::string_view escapedName, std::uint32_t address, std::uint32_t protocol,
                            std::uint32_t port);

// The protocol and port texts of a userlog row: "tcp"/"udp" with the port as "%d", "icmp" or
// "协议N" with an empty port. port: host order.
struct UserLogProtocol {
  std::string protocol;
  std::string port;
};
UserLogProtocol UserLogProtocolOf(std::uint32_t protocol, std::uint32_t port);

// A port the refresh stored as it came from the driver (the low 16 bits, network byte order) in host
// order.
std::uint32_t StoredPortToHost(std::uint32_t stored);

// An access record: one tab-separated line, or the two lines of running text.
std::string AccessRecordText(bool tabFormat, std::string_view userId, std::string_view addressText,
                             std::string_view start, std::string_view end, std::string_view destinations);

// One URL of the URL log, with the end time "未知": a tab-separated line or two lines of running text.
std::string UrlLogLineText(bool tabFormat, std::string_view userId, std::string_view addressText,
                           std::string_view timeText, std::string_view escapedUrl);

// Seconds billed for a session from start to end: 0 when the clock stepped back (end before start),
// 60 less when minusOneMinute is on and the time is above 120 s, then less the seconds the driver did
// not pass the guest (unpassed, never below 0 in all); saturates at 0xFFFFFFFF.
std::uint32_t BilledSeconds(std::int64_t start, std::int64_t end, bool minusOneMinute, std::int64_t unpassed = 0);

// Whole seconds up to endMs (monotonic) in which the driver did not pass the session's guest while it
// waited to be admitted again: its earlier waits and, while it still waits, the time since its passage
// stopped.
std::int64_t UnpassedSeconds(const CSessionRecord& record, std::uint64_t endMs);

// Seconds billed for a session whose bill ends at endMs (monotonic): its span on the monotonic clock,
// whatever the wall clock did meanwhile, as BilledSeconds bills it, less its waits for the driver.
std::uint32_t SessionBilledSeconds(const CSessionRecord& record, std::uint64_t endMs, bool minusOneMinute);

// Kilobytes a session used: its folded kilobytes plus its unfolded bytes / 1,024.
std::uint32_t KilobytesUsed(const CSessionRecord& record);

// One line of the ARP-spoofing log: the attacked account and its stored MAC, the new MAC and the
// suspected account, ending in CR LF.
std::string ArpSpoofingLine(std::string_view loginName, const MacAddress& storedMac, const MacAddress& newMac,
                            std::string_view suspectedAccount);

}  // namespace qor
