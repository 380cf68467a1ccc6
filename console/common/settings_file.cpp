#include "console/common/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "console/common/gbk.h"
#include "console/common/write_file_whole.h"

namespace qor {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

SettingsReader::SettingsReader(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  found_ = true;
  char buf[8192];
  while (data_.size() < maxBytes) {
    const std::size_t want = std::min(sizeof buf, maxBytes - data_.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data_.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

SettingsReader SettingsReader::FromBytes(std::string bytes) {
  SettingsReader r;
  r.data_ = std::move(bytes);
  r.found_ = true;
  return r;
}

bool SettingsReader::AtEnd() const {
  std::size_t p = pos_;
  while (p < data_.size() && IsSpace(data_[p])) ++p;
  return p >= data_.size();
}

std::optional<std::string> SettingsReader::NextWord() {
  while (pos_ < data_.size() && IsSpace(data_[pos_])) ++pos_;
  if (pos_ >= data_.size()) return std::nullopt;
  const std::size_t start = pos_;
  while (pos_ < data_.size() && !IsSpace(data_[pos_])) ++pos_;
  return data_.substr(start, pos_ - start);
}

std::optional<std::string> SettingsReader::NextText(std::size_t maxBytes) {
  auto word = NextWord();
  if (!word) return std::nullopt;
  return Utf8FromGbk(GbkCut(*word, maxBytes));
}

std::string TrimBlanks(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool HasBlank(std::string_view text) { return std::any_of(text.begin(), text.end(), IsSpace); }

namespace {

// NUL and the other C0 controls that are not white space, DEL, and C1 controls (U+0080-U+009F, whose
// UTF-8 form is C2 80 to C2 9F).
bool HasControl(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c < 0x20 && !IsSpace(utf8[i])) || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

SettingsTextFault CheckSettingsWord(std::string_view utf8, std::size_t maxBytes) {
  if (HasBlank(utf8)) return SettingsTextFault::Blank;
  const SettingsTextFault text = CheckSettingsText(utf8);
  if (text != SettingsTextFault::None) return text;
  if (GbkFromUtf8(utf8).size() > maxBytes) return SettingsTextFault::TooLong;
  return SettingsTextFault::None;
}

SettingsTextFault CheckSettingsText(std::string_view utf8) {
  if (HasControl(utf8)) return SettingsTextFault::Control;
  if (!IsGbkText(utf8)) return SettingsTextFault::NotGbk;
  return SettingsTextFault::None;
}

std::string SettingsTextMessage(std::string_view label, SettingsTextFault fault) {
  switch (fault) {
    case SettingsTextFault::Control:
      return std::string(label) + "不能含有控制字符!";
    case SettingsTextFault::NotGbk:
      return std::string(label) + "不能含有GBK编码以外的字符（如表情符号、生僻字）!";
    default:
      return {};
  }
}

std::string SettingsWordRefusal(std::string_view utf8, std::size_t maxBytes, std::string_view label,
                                std::string_view wordMessage) {
  const SettingsTextFault fault = CheckSettingsWord(utf8, maxBytes);
  if (fault == SettingsTextFault::Blank || fault == SettingsTextFault::TooLong) return std::string(wordMessage);
  return SettingsTextMessage(label, fault);
}

std::optional<std::uint32_t> ParseUnsignedWord(std::string_view w) {
  if (w.empty() || w.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<int> ParseLeadingInt(std::string_view w) {
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
    negative = w[i] == '-';
    ++i;
  }
  if (i >= w.size() || w[i] < '0' || w[i] > '9') return std::nullopt;
  long long v = 0;
  for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) {
    v = v * 10 + (w[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

std::vector<std::string_view> SplitSettingsLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string_view FirstWordOfLine(std::string_view line) {
  std::size_t a = 0;
  while (a < line.size() && IsSpace(line[a])) ++a;
  std::size_t b = a;
  while (b < line.size() && !IsSpace(line[b])) ++b;
  return line.substr(a, b - a);
}

std::optional<std::string> SettingsTextFromWord(std::string_view gbkWord, std::size_t maxBytes) {
  if (gbkWord.empty()) return std::nullopt;
  const std::string cut = GbkCut(gbkWord, maxBytes);
  if (cut.find('\0') != std::string::npos) return std::nullopt;
  std::string text = Utf8FromGbk(cut);
  // GBK has no U+FFFD, so a replacement character in the result marks bytes that were not GBK.
  if (text.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
  return text;
}

std::string_view CutAtLineEnd(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

std::optional<int> SettingsReader::NextInt() {
  auto word = NextWord();
  if (!word) return std::nullopt;
  return ParseLeadingInt(*word);
}

std::optional<std::uint32_t> SettingsReader::NextUnsigned() {
  auto word = NextWord();
  if (!word) return std::nullopt;
  return ParseUnsignedWord(*word);
}

std::optional<std::string> SettingsReader::NextLineFirstWord(std::size_t maxBytes) {
  if (pos_ >= data_.size()) return std::nullopt;
  std::size_t end = data_.find('\n', pos_);
  if (end == std::string::npos) end = data_.size();
  std::string_view line(data_.data() + pos_, end - pos_);
  pos_ = end < data_.size() ? end + 1 : end;
  std::size_t a = 0;
  while (a < line.size() && IsSpace(line[a])) ++a;
  std::size_t b = a;
  while (b < line.size() && !IsSpace(line[b])) ++b;
  return Utf8FromGbk(GbkCut(line.substr(a, b - a), maxBytes));
}

void SettingsWriter::Line(std::string_view utf8Text) {
  data_ += GbkFromUtf8(utf8Text);
  data_ += "\r\n";
}

void SettingsWriter::Line(long long value) {
  data_ += std::to_string(value);
  data_ += "\r\n";
}

bool SettingsWriter::Commit(const std::string& path, unsigned mode) const {
  return WriteFileWhole(path, data_, mode);
}

}  // namespace qor
