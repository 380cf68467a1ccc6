#include "console/common/network_settings_files.h"

#include "console/common/gbk.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

constexpr std::size_t DRIVER_PROPERTIES_MAX_BYTES = 1023;
constexpr std::size_t WAN_CONNECTION_MAX_BYTES = 1023;
constexpr std::size_t WAN_LIST_MAX_BYTES = 8191;
int Holds(std::string_view text, std::string_view line) { return text.find(line) != std::string_view::npos ? 1 : 0; }

// wanif.txt's lines in file order: each ends in CR LF, in LF (a file edited on Linux) or in a CR
// alone; text after the last line end is a line too (an editor may leave the last line without its
// end) unless the bytes were cut short by a reader's size limit. A UTF-8 byte-order mark in front
// belongs to no line.
std::vector<std::string_view> WanFileLines(std::string_view bytes, bool cut = false) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (bytes.substr(0, BOM.size()) == BOM) bytes.remove_prefix(BOM.size());
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = bytes.find_first_of("\r\n", start); end != std::string_view::npos;
       end = bytes.find_first_of("\r\n", start)) {
    lines.push_back(bytes.substr(start, end - start));
    start = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  if (start < bytes.size() && !cut) lines.push_back(bytes.substr(start));
  return lines;
}

// Reads at most maxBytes of wanif.txt; cut tells that the file holds more.
std::optional<std::string> ReadWanBytes(const std::string& folder, std::size_t maxBytes, bool& cut) {
  SettingsReader reader(folder + WAN_LIST_FILE_NAME, maxBytes + 1);
  if (!reader.Found()) return std::nullopt;
  std::string bytes = reader.Bytes();
  cut = bytes.size() > maxBytes;
  if (cut) bytes.resize(maxBytes);
  return bytes;
}

std::optional<WanConnection> WanConnectionOf(std::string_view bytes, bool cut) {
  // A blank line names no interface: the first line that names one is the WAN.
  for (std::string_view line : WanFileLines(bytes, cut)) {
    if (TrimBlanks(line).empty()) continue;
    WanConnection wan;
    if (const std::size_t adsl = line.find(",adsl"); adsl != std::string_view::npos) {
      wan.adsl = true;
      line = line.substr(0, adsl);
    } else {
      line = line.substr(0, line.find(','));
    }
    line = line.substr(0, line.find("->"));
    wan.name = Utf8FromGbk(line);
    return wan;
  }
  return std::nullopt;
}

std::vector<std::string> WanListOf(std::string_view bytes, bool cut) {
  std::vector<std::string> lines;
  for (const std::string_view line : WanFileLines(bytes, cut)) lines.push_back(Utf8FromGbk(line));
  return lines;
}

}  // namespace

DriverProperties ParseDriverProperties(std::string_view bytes) {
  DriverProperties p;
  p.fragement = Holds(bytes, "fragement=1\r\n");
  p.natType = Holds(bytes, "nattype=1\r\n");
  p.manageSocket = Holds(bytes, "managesocket=1\r\n");
  return p;
}

DriverProperties ReadDriverProperties(const std::string& folder) {
  SettingsReader reader(folder + DRIVER_PROPERTIES_FILE_NAME, DRIVER_PROPERTIES_MAX_BYTES);
  return ParseDriverProperties(reader.Bytes());
}

std::optional<WanConnection> ParseWanConnection(std::string_view bytes) { return WanConnectionOf(bytes, false); }

std::optional<WanConnection> ReadWanConnection(const std::string& folder) {
  bool cut = false;
  const auto bytes = ReadWanBytes(folder, WAN_CONNECTION_MAX_BYTES, cut);
  if (!bytes) return std::nullopt;
  return WanConnectionOf(*bytes, cut);
}

std::vector<std::string> ParseWanList(std::string_view bytes) { return WanListOf(bytes, false); }

std::vector<std::string> ReadWanList(const std::string& folder) {
  bool cut = false;
  const auto bytes = ReadWanBytes(folder, WAN_LIST_MAX_BYTES, cut);
  if (!bytes) return {};
  return WanListOf(*bytes, cut);
}

bool WriteWanList(const std::string& folder, const std::vector<std::string>& lines) {
  if (lines.empty()) return true;
  SettingsWriter out;
  for (const std::string& line : lines) out.Line(CutAtLineEnd(line));
  return out.Commit(folder + WAN_LIST_FILE_NAME);
}

}  // namespace qor
