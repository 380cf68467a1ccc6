// The billing journal read back after damage on disk: lost, flipped and glued bytes. Every line that
// is not a usable record is named in what goes to dberror.txt, and none of them is applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/database/journal_records.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::string Line(const PendingRecord& record) { return CPendingJournal::Encode(record); }

const PendingRecord HISTORY{'H',
                            {"10.0.0.1", "u-a", "1", "2023-11-15 06:13:20", "2023-11-15 06:23:20", "600", "10", "600",
                             "10", "100", "0", "00-11-22-33-44-55", "0123456789abcdef0123456789ABCDEF"}};
const PendingRecord REMOVAL{'L', {"10.0.0.2", "u-a", "2023-11-15 06:13:20", "2023-11-15 06:23:20"}};

const PendingRecord LOGIN_ROW{
    'I', {"10.0.0.5", "u-a", "1", "3600", "0", "2023-11-15 06:13:20", "0", "fedcba9876543210fedcba9876543210"}};

PendingRecord With(PendingRecord record, std::size_t field, const std::string& value) {
  record.fields[field] = value;
  return record;
}

TEST(JournalRecords, EveryDamagedLineIsNamedAndNoneIsUsed) {
  const std::string history = Line(HISTORY);
  const std::string removal = Line(REMOVAL);
  // The bytes of the history line from its key on, and its end, were lost, and with them the first
  // two bytes of the next line: the removal's address reads as the history row's key.
  const std::string gluedKeyIsAddress =
      history.substr(0, history.find("0123456789abcdef")) + removal.substr(2, removal.find('\t', 2) - 2) + "\n";
  // The end of the history line was lost: the removal's fields follow its key.
  const std::string gluedWhole = history.substr(0, history.size() - 1) + removal;
  struct Case {
    int line;
    std::string text;  // one line with its end (the last one may lack it)
    bool usable;
  };
  const std::vector<Case> cases = {
      {__LINE__, history, true},
      {__LINE__, removal, true},
      {__LINE__, Line({'L', {"10.0.0.3"}}), true},  // an earlier version's removal
      {__LINE__, Line({'R', {"radius-station", "u-r", "2023-11-15 06:13:20", "1"}}), true},
      {__LINE__, Line({'Q', {"167880896", "u-q", "2023-11-15 06:13:20", "0"}}), true},  // a queued decimal address
      {__LINE__, Line({'Q', {"10.0.0.4", "u-q"}}), true},
      {__LINE__, Line(LOGIN_ROW), true},
      {__LINE__, Line(With(LOGIN_ROW, 3, "-2147483648")), true},   // the signed columns' range
      {__LINE__, Line(With(LOGIN_ROW, 0, "radius-station")), true},
      {__LINE__, Line(With(LOGIN_ROW, 3, "2147483648")), false},    // beyond the column
      {__LINE__, Line(With(LOGIN_ROW, 4, "-")), false},
      {__LINE__, Line(With(LOGIN_ROW, 5, "2023-11-15 06:13")), false},
      {__LINE__, Line(With(LOGIN_ROW, 6, "-1")), false},
      {__LINE__, Line(With(LOGIN_ROW, 7, "fedcba9876543210fedcba987654321")), false},  // a run cut short
      {__LINE__, Line({'I', {"10.0.0.5", "u-a", "1", "3600", "0", "2023-11-15 06:13:20", "0"}}), true},  // no run yet
      {__LINE__, Line({'I', {"10.0.0.5", "u-a", "1", "3600", "0", "2023-11-15 06:13:20"}}), false},  // a field lost
      {__LINE__, Line({'C', {"2023-11-15 06:13:20"}}), true},
      {__LINE__, Line({'C', {"2023-11-15 06:13"}}), false},
      {__LINE__, Line({'C', {}}), false},
      {__LINE__, Line(With(HISTORY, 12, "")), true},  // a session without a key yet
      {__LINE__, gluedKeyIsAddress, false},
      {__LINE__, gluedWhole, false},
      {__LINE__, "\n", false},                                      // an empty line
      {__LINE__, "\tL\t10.0.0.2\n", false},                         // lost its kind
      {__LINE__, "L\t10.0.0.2\t%zz\n", false},                      // an escape that is none
      {__LINE__, "X\t10.0.0.2\n", false},                           // a kind that is none
      {__LINE__, Line(With(HISTORY, 0, "")), false},                // no address
      {__LINE__, Line(With(HISTORY, 3, "2023-13-15 06:13:20")), false},  // a flipped month
      {__LINE__, Line(With(HISTORY, 4, "2023-11-15 06:23")), false},     // a time cut short
      {__LINE__, Line(With(HISTORY, 5, "6O0")), false},                  // a flipped digit
      {__LINE__, Line(With(HISTORY, 10, "7")), false},                   // a discount kind that is none
      {__LINE__, Line(With(HISTORY, 11, "00-11-22-33-44")), false},      // a MAC cut short
      {__LINE__, Line(With(HISTORY, 12, "0123456789abcdef0123456789abcdeg")), false},
      {__LINE__, Line(With(REMOVAL, 0, "10.0.0")), false},               // an address cut short
      {__LINE__, Line(With(REMOVAL, 0, "radius-station")), false},       // a removal by address is of a client
      {__LINE__, Line(With(REMOVAL, 3, "u-a")), false},
      {__LINE__, Line({'L', {"10.0.0.2", "u-a", "2023-11-15 06:13:20"}}), false},  // a field lost
      {__LINE__, Line({'R', {"st", "u-r", "2023-11-15 06:13:20", "one"}}), false},
      {__LINE__, Line({'Q', {"10.0.0.4", "u-q", "2023-11-15 06:13:20", ""}}), false},
      {__LINE__, Line({'U', {"10.0.0.5", "2023-11-15 06:13:20", "2023-11-15 06:23:20", "600"}}), false},
      {__LINE__, "L\t10.0.0.9\tu-a\t2023-11-15 06:13:20\t2023-11-15 06:2", false},  // the last line, no end
  };
  std::string file;
  std::vector<PendingRecord> usable;
  for (const auto& c : cases) {
    file += c.text;
    if (!c.usable) continue;
    PendingRecord record;
    ASSERT_TRUE(CPendingJournal::Decode(c.text.substr(0, c.text.size() - 1), record)) << c.line;
    usable.push_back(record);
  }
  test::TempHome home;
  home.Write("pending.txt", file);
  CPendingJournal journal;
  journal.SetPath(home.Path() + "pending.txt");
  std::vector<std::string> dropped;
  EXPECT_EQ(journal::UsableRecords(journal, dropped), usable);

  // One line for dberror.txt per damaged line, each holding the line as it was read.
  std::vector<std::string> named;
  for (const auto& told : dropped) {
    EXPECT_EQ(told.find("damaged line dropped from the journal ("), 0u) << told;
    const std::size_t at = told.find("): ");
    ASSERT_NE(at, std::string::npos) << told;
    named.push_back(told.substr(at + 3));
  }
  for (const auto& c : cases) {
    if (c.usable) continue;
    SCOPED_TRACE(c.line);
    std::string text = c.text;
    if (text.back() == '\n') text.pop_back();
    const auto it = std::find(named.begin(), named.end(), text);
    ASSERT_NE(it, named.end()) << text;
    named.erase(it);
  }
  EXPECT_TRUE(named.empty());
}

TEST(JournalRecords, FieldForms) {
  using namespace journal;
  for (const char* key : {"0123456789abcdef0123456789ABCDEF", "ffffffffffffffffffffffffffffffff"}) {
    EXPECT_TRUE(IsHistoryKey(key)) << key;
  }
  for (const char* key : {"", "10.0.0.1", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(IsHistoryKey(key)) << key;
  }
  for (const char* a : {"10.0.0.1", "255.255.255.254", "167880896"}) EXPECT_TRUE(IsClientAddress(a)) << a;
  for (const char* a : {"", "10.0.0", "10.0.0.256", "0.0.0.0", "4294967296", "10.0.0.1 ", "abc"}) {
    EXPECT_FALSE(IsClientAddress(a)) << a;
  }
  for (const char* t : {"2023-11-15 06:13:20", "1999-01-31 23:59:59"}) EXPECT_TRUE(IsDateTime(t)) << t;
  for (const char* t : {"", "2023-11-15", "2023-11-15 24:00:00", "2023-00-15 06:13:20", "2023-11-32 06:13:20",
                        "2023-11-15T06:13:20", "2023-11-15 06:13:20 "}) {
    EXPECT_FALSE(IsDateTime(t)) << t;
  }
  for (const char* n : {"0", "4294967295"}) EXPECT_TRUE(IsDecimal(n)) << n;
  for (const char* n : {"", "-1", "4294967296", "1e3", " 1"}) EXPECT_FALSE(IsDecimal(n)) << n;
}

}  // namespace
}  // namespace qor
