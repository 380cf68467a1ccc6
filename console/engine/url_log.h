#pragma once
// The driver's URL log of one client and the list of file extensions it leaves out (logext.txt).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// Size of the URL log block the driver returns for one client.
constexpr std::size_t URL_LOG_BLOCK_BYTES = 32768;
// Bytes of logext.txt read for the dialog and for the driver's text.
constexpr std::size_t LOG_EXT_DIALOG_BYTES = 4095;
constexpr std::size_t LOG_EXT_DRIVER_BYTES = 4094;

struct UrlLogEntry {
  std::uint32_t time = 0;  // seconds since the server booted
  std::string url;         // the client's bytes, unescaped
};

// The entries of a URL log block, in order: each a u32 little-endian time and a NUL-terminated URL.
// The list stops at a time of 0, at a time field cut by the end of the block, and at a URL without NUL
// before the end (that entry is not taken). Reads nothing beyond the block.
std::vector<UrlLogEntry> ParseUrlLogBlock(std::span<const std::uint8_t> block);

// Wall-clock seconds of an entry stamped at uptime entryTime, given the current time and uptime.
std::int64_t UrlEntryWallTime(std::uint32_t entryTime, std::int64_t now, std::uint64_t uptimeSeconds);

// At most maxBytes of a file's bytes, cut on a GBK character boundary; empty when it cannot be read.
std::string ReadLogExtBytes(const std::string& path, std::size_t maxBytes);

// The driver's text of logext.txt's bytes: ASCII letters lower-cased (the second byte of a GBK
// double-byte character is left alone), every CR LF replaced by "|", and one "|" appended; empty for
// empty bytes. "JPG\r\ngif" gives "jpg|gif|".
std::string LogExtensionsForDriver(std::string_view gbk);

}  // namespace qor
