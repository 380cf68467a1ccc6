#include "console/common/gbk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>

namespace qor {
namespace {

// Length of the GBK character starting at s[i]: 1 for ASCII and 0x80, 2 for a valid lead and trail
// byte pair, 0 for a byte that starts no character (bad lead, or a lead without a valid trail).
std::size_t GbkCharLength(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80 || b == 0x80) return 1;
  if (b == 0xFF) return 0;
  if (i + 1 >= s.size()) return 0;
  const auto t = static_cast<unsigned char>(s[i + 1]);
  if (t >= 0x40 && t <= 0xFE && t != 0x7F) return 2;
  return 0;
}

// A descriptor per thread and direction, kept for the thread's life: a descriptor is not safe to
// share between threads, and opening one per call loads and unloads glibc's GBK module every time (a
// dlopen, a dlclose and the unmapping that goes with them), which costs far more than the conversion.
class CachedDescriptors {
 public:
  ~CachedDescriptors() {
    for (Entry& e : entries_) {
      if (e.cd != INVALID) iconv_close(e.cd);
    }
  }
  // The thread's descriptor for a direction; INVALID when iconv has none.
  iconv_t Get(const char* to, const char* from) {
    for (Entry& e : entries_) {
      if (e.cd != INVALID && e.to == to && e.from == from) return e.cd;
    }
    for (Entry& e : entries_) {
      if (e.cd != INVALID) continue;
      e.cd = iconv_open(to, from);
      e.to = to;
      e.from = from;
      return e.cd;
    }
    return INVALID;
  }
  static inline const iconv_t INVALID = reinterpret_cast<iconv_t>(-1);

 private:
  struct Entry {
    std::string to, from;
    iconv_t cd = INVALID;
  };
  std::array<Entry, 4> entries_{};  // this file converts in three directions
};

// One conversion. Returns false when the input held a sequence the converter refused.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
  thread_local CachedDescriptors descriptors;
  iconv_t cd = descriptors.Get(to, from);
  if (cd == CachedDescriptors::INVALID) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  out.resize(in.size() * 4 + 8);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  out.resize(out.size() - dstLeft);
  return rc != static_cast<std::size_t>(-1) && srcLeft == 0;
}

void AppendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// The UTF-8 sequence that starts at s[i]: its length, and whether it is whole (a lead byte with all
// the continuation bytes it announces). A broken one is the lead byte and the continuation bytes that
// follow it up to the first byte that is none, so whatever comes after it (a line end above all) is
// never taken into it.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i, bool& whole) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t want = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (want == 0) {
    whole = false;  // a stray continuation byte or a byte no sequence starts with
    return 1;
  }
  std::size_t len = 1;
  while (len < want && i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
  whole = len == want;
  return len;
}

// glibc's converters to GBK and GB2312 drop the tag characters U+E0000..U+E007F without an error, so
// a whole-text conversion would lose them unseen; text holding one goes character by character, where
// an empty result counts as no form.
bool HoldsDroppedCodePoint(std::string_view utf8) {
  return utf8.find("\xF3\xA0\x80") != std::string_view::npos || utf8.find("\xF3\xA0\x81") != std::string_view::npos;
}

}  // namespace

std::string Utf8FromGbk(std::string_view gbk) {
  std::string out;
  // Fast path: well-formed text without the euro byte converts in one call.
  if (gbk.find('\x80') == std::string_view::npos && Convert("UTF-8", "GBK", gbk, out)) return out;
  out.clear();
  out.reserve(gbk.size() * 3 / 2 + 4);
  std::size_t i = 0;
  while (i < gbk.size()) {
    // Copy runs of ASCII directly; convert each multi-byte character on its own so that one bad
    // byte costs one replacement character and nothing else.
    const auto b = static_cast<unsigned char>(gbk[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b == 0x80) {
      out += "\xE2\x82\xAC";  // the euro sign of code page 936
      ++i;
      continue;
    }
    const std::size_t len = GbkCharLength(gbk, i);
    std::string piece;
    if (len == 2 && Convert("UTF-8", "GBK", gbk.substr(i, 2), piece) && !piece.empty()) {
      out += piece;
      i += 2;
    } else {
      AppendReplacement(out);
      ++i;
    }
  }
  return out;
}

std::string GbkFromUtf8(std::string_view utf8) {
  std::string out;
  if (utf8.find("\xE2\x82\xAC") == std::string_view::npos && !HoldsDroppedCodePoint(utf8) &&
      Convert("GBK", "UTF-8", utf8, out)) {
    return out;
  }
  out.clear();
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Each invalid sequence becomes one "?", and the bytes after it are read afresh.
    bool whole = false;
    const std::size_t len = Utf8SequenceAt(utf8, i, whole);
    const std::string_view ch = utf8.substr(i, len);
    if (!whole) {
      out += '?';
    } else if (ch == "\xE2\x82\xAC") {
      out += static_cast<char>(0x80);
    } else {
      std::string piece;
      if (Convert("GBK", "UTF-8", ch, piece) && !piece.empty()) {
        out += piece;
      } else {
        out += '?';
      }
    }
    i += len;
  }
  return out;
}

std::optional<std::string> Utf8FromGbkStrict(std::string_view gbk) {
  // Valid GBK maps one to one onto Unicode, so only valid text survives the round trip: a bad byte
  // decodes to U+FFFD, which has no GBK form.
  std::string utf8 = Utf8FromGbk(gbk);
  if (GbkFromUtf8(utf8) != gbk) return std::nullopt;
  return utf8;
}

std::string Gb2312FromUtf8(std::string_view utf8, bool* lossless) {
  bool exact = true;
  std::string out;
  // Most values (addresses, times, numbers, most names) are ASCII: no converter is needed.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (lossless != nullptr) *lossless = true;
    return std::string(utf8);
  }
  // "EUC-CN" is GB2312 as it is stored: double-byte characters with both bytes in 0xA1..0xFE.
  if (HoldsDroppedCodePoint(utf8) || !Convert("EUC-CN", "UTF-8", utf8, out)) {
    out.clear();
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      if (b < 0x80) {
        out += static_cast<char>(b);
        ++i;
        continue;
      }
      // A well-formed sequence is replaced whole; a broken one costs one byte, so that the ASCII
      // after it survives.
      bool whole = false;
      std::size_t len = Utf8SequenceAt(utf8, i, whole);
      if (!whole) len = 1;
      std::string piece;
      if (len > 1 && Convert("EUC-CN", "UTF-8", utf8.substr(i, len), piece) && !piece.empty()) {
        out += piece;
      } else {
        out += '?';
        exact = false;
      }
      i += len;
    }
  }
  if (lossless != nullptr) *lossless = exact;
  return out;
}

bool IsGbkText(std::string_view utf8) { return Utf8FromGbk(GbkFromUtf8(utf8)) == utf8; }

std::string GbkCut(std::string_view gbk, std::size_t maxBytes) {
  if (gbk.size() <= maxBytes) {
    // Still drop a lead byte left dangling at the very end.
    maxBytes = gbk.size();
  }
  std::size_t i = 0;
  while (i < maxBytes) {
    std::size_t len = GbkCharLength(gbk, i);
    if (len == 0) len = 1;  // a bad byte counts alone
    if (i + len > maxBytes) break;
    i += len;
  }
  return std::string(gbk.substr(0, i));
}

std::string Utf8CutToGbkBytes(std::string_view utf8, std::size_t maxBytes) {
  return Utf8FromGbk(GbkCut(GbkFromUtf8(utf8), maxBytes));
}

}  // namespace qor
