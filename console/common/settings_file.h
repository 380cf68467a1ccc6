#pragma once
// Reading and writing the console's settings files: CRLF text in GBK, one value per line, read back
// as whitespace-separated words (dbconfig.txt: one value per line).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class SettingsReader {
 public:
  // Reads the whole file, at most maxBytes of it. Found() tells a missing or unreadable file apart
  // from an empty one.
  SettingsReader(const std::string& path, std::size_t maxBytes);
  // A reader over bytes already in memory (tests, other sources).
  static SettingsReader FromBytes(std::string bytes);

  bool Found() const { return found_; }
  bool AtEnd() const;
  const std::string& Bytes() const { return data_; }

  // The next word split on ASCII white space, as raw bytes; nothing at the end.
  std::optional<std::string> NextWord();
  // The next word GBK-decoded to UTF-8, its GBK form cut to maxBytes on a character boundary. The
  // whole word is consumed.
  std::optional<std::string> NextText(std::size_t maxBytes);
  // The next word read as "%d" would: optional sign, leading digits. Nothing for a word without
  // digits or outside the int range; the word is consumed either way.
  std::optional<int> NextInt();
  // The next word through ParseUnsignedWord ("%u" values such as addresses); nothing at the end or for
  // a word that is not one. The word is consumed either way.
  std::optional<std::uint32_t> NextUnsigned();
  // The first word of the next line (dbconfig.txt): an empty line gives an empty value; GBK-decoded
  // and cut to maxBytes. Nothing at the end of the file.
  std::optional<std::string> NextLineFirstWord(std::size_t maxBytes);

 private:
  SettingsReader() = default;
  std::string data_;
  std::size_t pos_ = 0;
  bool found_ = false;
};

// The text without ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string TrimBlanks(std::string_view text);
// True when the text holds ASCII white space (blank, tab, CR, LF, VT, FF) anywhere: read back word by
// word it would split into several words.
bool HasBlank(std::string_view text);

// Why a UTF-8 text cannot be kept in a GBK settings file and read back as it was.
enum class SettingsTextFault {
  None,
  Blank,    // ASCII white space (HasBlank): the value would split into several words
  Control,  // NUL or another control character (U+0000-U+001F, U+007F-U+009F) that is not white
            // space: a NUL ends the value on reading, the others are not text an operator can see
  NotGbk,   // a character GBK cannot hold: it would be saved as "?"
  TooLong,  // more GBK bytes than the value may have: it would be cut on reading
};
// The first fault, in the order above, of a text kept as one word of at most maxBytes GBK bytes.
SettingsTextFault CheckSettingsWord(std::string_view utf8, std::size_t maxBytes);
// The first fault of a text that may hold white space (a list of one value per line): Control or
// NotGbk, else None.
SettingsTextFault CheckSettingsText(std::string_view utf8);
// The operator's message for a Control or NotGbk fault of the field named label, as
// "<label>不能含有控制字符!"; empty for the other faults, whose messages are the caller's.
std::string SettingsTextMessage(std::string_view label, SettingsTextFault fault);
// The refusal of a text kept as one word of at most maxBytes GBK bytes: wordMessage for a blank or a
// text too long, SettingsTextMessage(label, ...) for a control character or a character outside GBK;
// empty when the text reads back as it was.
std::string SettingsWordRefusal(std::string_view utf8, std::size_t maxBytes, std::string_view label,
                                std::string_view wordMessage);

// Reads "%d"-style from one word; used by readers of other formats too.
std::optional<int> ParseLeadingInt(std::string_view word);
// A "%u" word: 1 to 10 ASCII digits up to 4294967295, no sign and no other byte; nothing otherwise.
std::optional<std::uint32_t> ParseUnsignedWord(std::string_view word);

// The lines of a file read line by line (config.txt, dbconfig.txt): split at LF, so CR LF and LF
// alike end a line; text after the last LF is a line too when it is not empty. The views point into
// bytes.
std::vector<std::string_view> SplitSettingsLines(std::string_view bytes);
// The first word of a line, delimited by blanks, TABs or other ASCII white space (a CR included);
// empty for a blank line.
std::string_view FirstWordOfLine(std::string_view line);
// A text value of a line-read file from its GBK word: cut to maxBytes on a character boundary and
// decoded. Nothing for an empty word, or one holding a NUL byte or bytes that are not GBK: that value
// is not read.
std::optional<std::string> SettingsTextFromWord(std::string_view gbkWord, std::size_t maxBytes);
// A text as it may stand on one line of a settings file: everything from its first CR or LF on is
// left out, so that no value can add lines and shift the values after it.
std::string_view CutAtLineEnd(std::string_view text);

class SettingsWriter {
 public:
  // Appends "%s\r\n" with the text converted to GBK.
  void Line(std::string_view utf8Text);
  // Appends "%d\r\n".
  void Line(long long value);
  // Appends raw bytes as they stand.
  void Raw(std::string_view bytes) { data_ += bytes; }
  const std::string& Bytes() const { return data_; }
  // Writes the whole file through WriteFileWhole. False on failure; the old file is intact then.
  bool Commit(const std::string& path, unsigned mode = 0644) const;

 private:
  std::string data_;
};

}  // namespace qor
