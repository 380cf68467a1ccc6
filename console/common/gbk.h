#pragma once
// The one place where text crosses between UTF-8 (inside the program) and GBK, code page 936
// (files, wires and database columns).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// GBK bytes of a UTF-8 text. A character without a GBK form becomes "?"; so does each invalid UTF-8
// sequence (a broken one ends at the first byte that cannot continue it), and the bytes after it
// convert as they stand.
std::string GbkFromUtf8(std::string_view utf8);

// GB2312 bytes of a UTF-8 text, converted character by character, for values sent to a gb2312
// database connection. A character outside GB2312 (or invalid UTF-8) becomes "?"; when lossless is
// given it is set to false if that happened, true otherwise. GB2312 is a subset of GBK, so the result
// decodes with Utf8FromGbk, and none of its double-byte characters holds a byte below 0xA1.
std::string Gb2312FromUtf8(std::string_view utf8, bool* lossless = nullptr);

// UTF-8 text of GBK bytes. An invalid or truncated sequence decodes to U+FFFD for each bad byte and
// decoding goes on after it. 0x80 is the euro sign, as in code page 936.
std::string Utf8FromGbk(std::string_view gbk);

// UTF-8 text of GBK bytes that must be valid: nothing when any byte sequence is not a GBK character
// (for texts from peers where a damaged value counts as absent).
std::optional<std::string> Utf8FromGbkStrict(std::string_view gbk);

// True when every character of a UTF-8 text has a GBK form, so the text comes back unchanged from
// GBK; false for a character GBK cannot hold (emoji, rare CJK) and for bytes that are not UTF-8.
bool IsGbkText(std::string_view utf8);

// The longest prefix of GBK bytes of at most maxBytes that ends on a character boundary.
std::string GbkCut(std::string_view gbk, std::size_t maxBytes);

// The longest prefix of a UTF-8 text whose GBK form has at most maxBytes bytes (cut on a character).
std::string Utf8CutToGbkBytes(std::string_view utf8, std::size_t maxBytes);

}  // namespace qor
