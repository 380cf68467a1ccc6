#include "console/engine/url_log.h"

#include <fstream>

#include "console/common/byte_reader.h"
#include "console/common/gbk.h"

namespace qor {

std::vector<UrlLogEntry> ParseUrlLogBlock(std::span<const std::uint8_t> block) {
  std::vector<UrlLogEntry> entries;
  ByteReader reader(block);
  while (reader.remaining() >= 4) {
    const std::uint32_t time = reader.u32le();
    if (time == 0) break;
    const auto rest = block.subspan(reader.position());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != 0) ++n;
    if (n == rest.size()) break;  // no NUL before the block's end: a cut entry
    UrlLogEntry e;
    e.time = time;
    e.url = reader.text(n);
    reader.skip(1);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::int64_t UrlEntryWallTime(std::uint32_t entryTime, std::int64_t now, std::uint64_t uptimeSeconds) {
  // The boot instant is now - uptime; both in 64 bits, so a long uptime never wraps.
  return now - static_cast<std::int64_t>(uptimeSeconds) + static_cast<std::int64_t>(entryTime);
}

std::string ReadLogExtBytes(const std::string& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // One byte more than kept, so that a double-byte character across the limit is seen whole and left out.
  std::string bytes(maxBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return GbkCut(bytes, maxBytes);
}

std::string LogExtensionsForDriver(std::string_view gbk) {
  if (gbk.empty()) return {};
  std::string lowered(gbk);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const auto b = static_cast<unsigned char>(lowered[i]);
    if (b >= 0x81 && b <= 0xFE) {
      ++i;  // the second byte of a double-byte character may look like a letter ("丂" is 81 41)
    } else if (b >= 'A' && b <= 'Z') {
      lowered[i] = static_cast<char>(b - 'A' + 'a');
    }
  }
  std::string out;
  out.reserve(lowered.size() + 1);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i] == '\r' && i + 1 < lowered.size() && lowered[i + 1] == '\n') {
      out += '|';
      ++i;
    } else {
      out += lowered[i];
    }
  }
  out += '|';
  return out;
}

}  // namespace qor
