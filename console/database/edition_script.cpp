#include "console/database/edition_script.h"

namespace qor {
namespace {

std::string CleanPiece(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (piece[i] == '\t') {
      out += ' ';
    } else {
      out += piece[i];
    }
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> SplitEditionScript(std::string_view script) {
  static constexpr std::string_view SEPARATOR = "\r\n\r\n";
  std::vector<std::string> statements;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = script.find(SEPARATOR, start);
    const std::string_view piece =
        script.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    std::string statement = CleanPiece(piece);
    if (!statement.empty()) statements.push_back(std::move(statement));
    if (at == std::string_view::npos) break;
    start = at + SEPARATOR.size();
  }
  return statements;
}

}  // namespace qor
