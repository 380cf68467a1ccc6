#include "console/common/list_compare.h"

#include <algorithm>
#include <array>
#include <climits>

#include "console/common/gbk.h"

namespace qor {
namespace {

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Folds the single-byte letters of GBK text to lower case, as the C library's case-insensitive
// comparison does. A lead byte takes the next byte with it, so a trail byte such as 0x41 is never
// folded. A byte comparison of two folded texts then orders them character by character: every lead
// byte is above every single-byte character, and a shorter text sorts before its continuations.
void FoldSingleByteLetters(std::string& gbk) {
  for (std::size_t i = 0; i < gbk.size(); ++i) {
    const auto c = static_cast<unsigned char>(gbk[i]);
    if (IsGbkLead(c)) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      gbk[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

int CompareText(std::string_view a, std::string_view b) {
  const int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// atoi: leading white space, an optional sign, then digits; clamped to the int range.
long long Atoi(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  v = negative ? -v : v;
  return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

// Up to count numbers separated by sep; missing numbers read as 0.
std::array<long long, 3> Numbers(std::string_view s, char sep, int count) {
  std::array<long long, 3> out{};
  std::size_t start = 0;
  for (int n = 0; n < count && start <= s.size(); ++n) {
    const std::size_t end = s.find(sep, start);
    out[static_cast<std::size_t>(n)] = Atoi(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

int CompareNumbers(std::string_view a, std::string_view b, char sep, int count) {
  const auto na = Numbers(a, sep, count);
  const auto nb = Numbers(b, sep, count);
  for (std::size_t n = 0; n < static_cast<std::size_t>(count); ++n) {
    if (na[n] != nb[n]) return na[n] < nb[n] ? -1 : 1;
  }
  return 0;
}

}  // namespace

CSortItem MakeSortItem(std::size_t itemData, std::string_view utf8Text) {
  CSortItem item{itemData, IsAscii(utf8Text) ? std::string(utf8Text) : GbkFromUtf8(utf8Text)};
  FoldSingleByteLetters(item.text);
  return item;
}

std::vector<CSortItem> MakeSortItems(const std::vector<std::string>& utf8Texts) {
  std::vector<CSortItem> items;
  items.reserve(utf8Texts.size());
  // One conversion for all rows, NUL-separated: a conversion per row would cost more than the sort.
  std::string joined;
  bool ascii = true;
  bool hasNul = false;
  for (const std::string& t : utf8Texts) {
    ascii = ascii && IsAscii(t);
    hasNul = hasNul || t.find('\0') != std::string::npos;
    joined += t;
    joined += '\0';
  }
  const std::string gbk = ascii ? joined : GbkFromUtf8(joined);
  std::size_t start = 0;
  for (std::size_t i = 0; i < utf8Texts.size() && !hasNul; ++i) {
    const std::size_t end = gbk.find('\0', start);
    if (end == std::string::npos) break;
    items.push_back(CSortItem{i, gbk.substr(start, end - start)});
    FoldSingleByteLetters(items.back().text);
    start = end + 1;
  }
  if (items.size() != utf8Texts.size()) {
    items.clear();
    for (std::size_t i = 0; i < utf8Texts.size(); ++i) items.push_back(MakeSortItem(i, utf8Texts[i]));
  }
  return items;
}

int CompareListItems(const CSortItem& a, const CSortItem& b, int key) {
  const int kind = key & SORT_KIND_MASK;
  const bool ascending = (key & SORT_ASCENDING) != 0;
  int result = 0;
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3: result = CompareText(a.text, b.text); break;
    case 4: result = CompareNumbers(a.text, b.text, ':', 3); break;
    case 5: result = CompareNumbers(a.text, b.text, ',', 3); break;
    case 6: result = CompareNumbers(a.text, b.text, ',', 2); break;
    default: result = 0; break;
  }
  return ascending ? result : -result;
}

void SortListItems(std::vector<CSortItem>& items, int key) {
  const int kind = key & SORT_KIND_MASK;
  if (kind < 4 || kind > 6) {
    std::stable_sort(items.begin(), items.end(),
                     [key](const CSortItem& a, const CSortItem& b) { return CompareListItems(a, b, key) < 0; });
    return;
  }
  // The numbers of each row are read once, not at every comparison. Numbers() leaves the ones a kind
  // does not have at 0, so comparing all three in order is comparing the kind's own.
  const char sep = kind == 4 ? ':' : ',';
  const int count = kind == 6 ? 2 : 3;
  struct Keyed {
    std::array<long long, 3> numbers;
    std::size_t position;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keyed.push_back({Numbers(items[i].text, sep, count), i});
  if ((key & SORT_ASCENDING) != 0) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.numbers < b.numbers; });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return b.numbers < a.numbers; });
  }
  std::vector<CSortItem> sorted;
  sorted.reserve(items.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(items[k.position]));
  items = std::move(sorted);
}

}  // namespace qor
