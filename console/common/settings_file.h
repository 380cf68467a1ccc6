#pragma once
// Reading and writing the console's settings files: CRLF text in GBK, one value per line, read back
// as whitespace-separated words (dbconfig.txt: one value per line).

#include <cstddef>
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
  // The first word of the next line (dbconfig.txt): an empty line gives an empty value; GBK-decoded
  // and cut to maxBytes. Nothing at the end of the file.
  std::optional<std::string> NextLineFirstWord(std::size_t maxBytes);

 private:
  SettingsReader() = default;
  std::string data_;
  std::size_t pos_ = 0;
  bool found_ = false;
};

// Reads "%d"-style from one word; used by readers of other formats too.
std::optional<int> ParseLeadingInt(std::string_view word);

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
