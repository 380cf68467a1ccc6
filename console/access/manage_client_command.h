#pragma once
// The web portal's UDP commands to the console (login, logout, top-up) as bytes: GBK text such as
// "<data=1><ip=10.0.0.5><id=u1><tp=1><tm=3600><dt=0><mc=>...</data>\r\n". No sockets here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// The console's UDP port for portal commands, on its LAN address.
inline constexpr std::uint16_t PORTAL_COMMAND_PORT = 11115;
// The listener receives at most this many bytes of one command.
inline constexpr std::size_t PORTAL_COMMAND_MAX_BYTES = 1023;

// One checked command. Only the fields its kind reads are set.
struct PortalCommand {
  enum class Kind { Login, Logout, TopUp };
  Kind kind = Kind::Login;
  std::uint32_t address = 0;  // "ip=" (login, logout), network byte order
  std::string addressText;    // the same as "%d.%d.%d.%d"
  std::string userId;         // "id=" (login, top-up), UTF-8
  std::string userType;       // "tp=" (login), UTF-8
  std::int32_t time = 0;      // "tm=": remaining seconds (login, never written with a minus sign)
                              // or seconds to add (top-up; below 0 they are taken off)
  std::int32_t flow = 0;      // "dt=": remaining or added kilobytes, the same way
  std::string mac;            // "mc=" (login), lower-cased; may be empty
};

// Why a datagram is not a command; the listener logs each drop.
enum class PortalCommandDrop {
  None,
  NoFrame,          // no "<data=" or no "</data>\r\n"
  SeveralCommands,  // "<data=" more than once: which command each field belongs to is unknown
  UnknownCommand,   // the byte after "<data=" is not 1, 2 or 3
  BadAddress,       // "ip=" missing, unterminated, not 1-15 bytes, or not a usable dotted address
  BadUserId,        // "id=" missing, unterminated, not 1-20 bytes, or not GBK
  BadUserType,      // "tp=" missing, unterminated, not 1-8 bytes, or not GBK
  BadTime,          // "tm=" missing, unterminated or not 1-8 bytes
  BadFlow,          // "dt=" missing, unterminated or not 1-8 bytes
  BadMac,           // "mc=" missing, unterminated or over 20 bytes
  NoCredit,         // "tm=" or "dt=" not a whole decimal number, or a login whose remaining time or
                    // kilobytes are written with a minus sign ("-0" too): an account without credit
};

// Parses and checks a command. The text counts up to its first NUL and holds one "<data=". Each field
// is its name and "=" where a field can start (at the text's start, after a ">" or after a blank,
// tab, CR or LF, a "<" before it allowed, but never inside a value: from a field's "=", or from a
// "<" that opens no field, to the next ">"), so fields come in any order and may be separated by
// blanks, and a name inside another field's value is none: a field missing from the command stays
// missing, whatever the values hold. Its value runs to the next ">"; one followed there by text that
// is no field (a value that held a ">") is a bad one, and so is a field that starts twice (an amount
// given twice: no credit). Fields are checked
// in the order the command reads them (login: ip, id, tp, tm, dt, mc; logout: ip; top-up: id, tm,
// dt) and the first failure drops the whole command. Numbers are read by ParsePortalAmount: blanks,
// tabs, CRs and LFs around them skipped (within the field's 8 bytes), then an optional sign and
// decimal digits, nothing else ("abc", "-", "--5", "0x10", "1e3", "1 0" are none); a "+" means what
// no sign means. A command whose "tm=" or "dt=" is not such a number is dropped as one without
// credit, and so is a login whose remaining time or kilobytes are written with a minus sign, "-0"
// included; a top-up's negative amounts are deductions ("-0" takes off nothing). The address must be
// four decimal parts 0-255; 0.0.0.0 and 255.255.255.255 are no client. Nothing (with the reason in
// why) for a dropped command.
std::optional<PortalCommand> ParsePortalCommand(std::string_view datagram, PortalCommandDrop* why = nullptr);

}  // namespace qor
