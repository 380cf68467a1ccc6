#pragma once
// The settings files of the driver's network set-up: property.txt (three driver options, edited by
// hand) and wanif.txt (the WAN interfaces, "name->description[,adsl]" CR LF lines in GBK).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr const char* DRIVER_PROPERTIES_FILE_NAME = "property.txt";
inline constexpr const char* WAN_LIST_FILE_NAME = "wanif.txt";

// The options of property.txt, 1 or 0.
struct DriverProperties {
  int fragement = 0;     // "fragement=1\r\n"
  int natType = 0;       // "nattype=1\r\n"
  int manageSocket = 0;  // "managesocket=1\r\n"
};

// property.txt's options from its text: each is on exactly when the text holds its line with its
// CR LF (case-sensitive), so a last line without a line end leaves its option off.
DriverProperties ParseDriverProperties(std::string_view bytes);
// Reads folder + "property.txt" (at most 1,023 bytes); all options off when it cannot be opened.
DriverProperties ReadDriverProperties(const std::string& folder);

// The WAN connection of wanif.txt's first line.
struct WanConnection {
  std::string name;  // the connection name: on Linux the interface name ("eth1"); may hold blanks
  bool adsl = false; // the line held ",adsl": a PPPoE dial-up connection
};

// wanif.txt's lines end in CR LF, LF or a CR alone; text after the last line end is a line as well
// (except where a reader's size limit cut the file), and a UTF-8 byte-order mark in front is ignored.
// The WAN connection of wanif.txt's bytes: the first line that is not blank, cut at ",adsl" (which
// sets the ADSL flag) or else at its first ",", then at its first "->". Nothing when there is no
// such line.
std::optional<WanConnection> ParseWanConnection(std::string_view bytes);
// Reads folder + "wanif.txt" (at most 1,023 bytes) as ParseWanConnection does; nothing when the file
// cannot be opened. The caller shows the message for a missing WAN connection.
std::optional<WanConnection> ReadWanConnection(const std::string& folder);

// Every line of wanif.txt's bytes in file order, empty lines included, GBK decoded.
std::vector<std::string> ParseWanList(std::string_view bytes);
// Reads folder + "wanif.txt" (at most 8,191 bytes) for the basic settings dialog; empty when the file
// cannot be opened.
std::vector<std::string> ReadWanList(const std::string& folder);
// Replaces folder + "wanif.txt" with each line (up to any CR or LF in it) followed by CR LF, in list
// order. An empty list leaves the file as it is and counts as written. False when the file cannot be
// written; the old file is intact then.
bool WriteWanList(const std::string& folder, const std::vector<std::string>& lines);

}  // namespace qor
