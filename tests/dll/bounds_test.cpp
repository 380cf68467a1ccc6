// Counts and texts are bounded by their blocks: a caller's count is clamped to 0..maximum, a driver's
// reported count never copies beyond the room of its block, texts are cut at their fields.

#include <cstring>
#include <functional>

#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

struct CountRow {
  int line;
  const char* name;
  int group;
  int direction;
  std::vector<std::size_t> countAt;
  std::int32_t max;
  std::size_t entryAt;
  std::size_t width;
  std::function<std::uint32_t(DriverAdapter*, std::int32_t)> call;
};

// Source arrays one entry longer than any maximum, with no zero byte in them.
std::vector<std::uint32_t> g_u32(4097, 0x11223344);
std::vector<std::uint16_t> g_u16(4097, 0x5566);
std::vector<std::uint8_t> g_bytes(6 * 301, 0x77);

TEST_F(DriverTest, CallerCountsAreClamped) {
  const auto* u32 = g_u32.data();
  const auto* u16 = g_u16.data();
  const auto* bytes = g_bytes.data();
  std::vector<char> text(8192, 0);
  const CountRow rows[] = {
      {__LINE__, "24", 3, 1, {9220}, 256, 4, 4, [&](auto a, auto n) { return DLL_FUNC_24(a, u32, n, text.data()); }},
      {__LINE__, "26", 4, 1, {68}, 32, 4, 2, [&](auto a, auto n) { return DLL_FUNC_26(a, u16, n); }},
      {__LINE__, "30", 6, 1, {1804}, 300, 3, 6, [&](auto a, auto n) { return DLL_FUNC_30(a, bytes, n); }},
      {__LINE__, "31", 8, 1, {156}, 50, 3, 3, [&](auto a, auto n) { return DLL_FUNC_31(a, bytes, n); }},
      {__LINE__, "32", 7, 1, {9220}, 2304, 4, 4, [&](auto a, auto n) { return DLL_FUNC_32(a, u32, n); }},
      {__LINE__, "41", 14, 0, {44, 88, 152}, 10, 24, 2,
       [&](auto a, auto n) { return DLL_FUNC_41(a, 1, 1, 1, 1, 1, n, u16, n, u32, n, u32, u16); }},
      {__LINE__, "47", 18, 1, {84}, 20, 4, 4, [&](auto a, auto n) { return DLL_FUNC_47(a, u32, n); }},
      {__LINE__, "56", 22, 1, {124}, 20, 3, 6, [&](auto a, auto n) { return DLL_FUNC_56(a, bytes, n); }},
      {__LINE__, "57", 23, 1, {16388}, 4096, 4, 4, [&](auto a, auto n) { return DLL_FUNC_57(a, u32, n); }},
      {__LINE__, "63", 27, 1, {16388}, 4096, 4, 4, [&](auto a, auto n) { return DLL_FUNC_63(a, u32, n); }},
      {__LINE__, "67", 30, 1, {52, 96, 160}, 10, 32, 2,
       [&](auto a, auto n) { return DLL_FUNC_67(a, 1, 1, 1, 1, 1, 1, 1, n, u16, n, u32, n, u32, u16); }},
      {__LINE__, "68", 31, 1, {284}, 20, 4, 2, [&](auto a, auto n) { return DLL_FUNC_68(a, n, u16, u16, u32, bytes); }},
      {__LINE__, "74", 35, 1, {4}, 50, 8, 4, [&](auto a, auto n) { return DLL_FUNC_74(a, n, u32, u32, u32, u32, u32, u32); }},
      {__LINE__, "76", 36, 1, {8}, 4096, 12, 4, [&](auto a, auto n) { return DLL_FUNC_76(a, 5, n, u32, u32); }},
      {__LINE__, "78", 38, 1, {4}, 4096, 8, 2, [&](auto a, auto n) { return DLL_FUNC_78(a, u16, n); }},
      {__LINE__, "79", 39, 1, {4}, 4096, 8, 2, [&](auto a, auto n) { return DLL_FUNC_79(a, u16, n); }},
      {__LINE__, "80", 40, 1, {44}, 20, 4, 2, [&](auto a, auto n) { return DLL_FUNC_80(a, u16, n); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    SCOPED_TRACE(row.name);
    const struct {
      std::int32_t count;
      std::int32_t sent;
    } counts[] = {{-1, 0}, {INT32_MIN, 0}, {row.max, row.max}, {row.max + 1, row.max}, {INT32_MAX, row.max}};
    for (const auto& c : counts) {
      SCOPED_TRACE(c.count);
      row.call(adapter, c.count);
      const Bytes b = Last(row.group, row.direction);
      ASSERT_EQ(b.size(), DRIVER_BLOCK_SIZE[row.group]);
      for (const std::size_t at : row.countAt) {
        EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 4), U32(static_cast<std::uint32_t>(c.sent))) << "count at " << at;
      }
      if (c.sent == 0) {
        // Nothing copied: only the header and the switches of a rule set are non-zero.
        EXPECT_EQ(std::count(b.begin() + row.entryAt, b.end(), 0x77), 0);
        EXPECT_EQ(b[row.entryAt], 0);
      } else {
        const std::size_t last = row.entryAt + row.width * static_cast<std::size_t>(c.sent - 1);
        EXPECT_NE(b[last], 0) << "the last entry that fits is sent";
      }
    }
  }
}

TEST_F(DriverTest, TextsAreCutAtTheirFields) {
  const DriverWordPair mac{0, 0};
  const struct {
    int line;
    std::size_t length;
    std::size_t sent;
  } extensions[] = {{__LINE__, 0, 0}, {__LINE__, 4095, 4095}, {__LINE__, 4096, 4095}, {__LINE__, 5000, 4095}};
  for (const auto& c : extensions) {
    SCOPED_TRACE(c.line);
    const std::string text(c.length, 'j');
    DLL_FUNC_69(adapter, text.c_str());
    EXPECT_EQ(Difference(ExpectedBlock(32, 1, {{3, Text(std::string(c.sent, 'j'))}}), Last(32, 1)), "");
  }
  const struct {
    int line;
    std::size_t length;
    std::size_t sent;
  } names[] = {{__LINE__, 99, 99}, {__LINE__, 100, 99}, {__LINE__, 300, 99}, {__LINE__, 5, 5}};
  for (const auto& c : names) {
    SCOPED_TRACE(c.line);
    const std::string a(c.length, 'a');
    const std::string b(c.length, 'b');
    ASSERT_NE(DLL_FUNC_65(adapter, a.c_str(), b.c_str(), 1, 2, &mac), 0u);
    EXPECT_EQ(Difference(ExpectedBlock(29, 1, {{3, Text(std::string(c.sent, 'b'))}, {103, Text(std::string(c.sent, 'a'))},
                                               {204, U32(1)}, {208, U32(2)}}),
                         Last(29, 1)),
              "");
    char outA[100], outB[100];
    std::uint32_t wan = 0, gateway = 0;
    DriverWordPair outMac{};
    ASSERT_NE(DLL_FUNC_66(adapter, outA, outB, &wan, &gateway, &outMac), 0u);
    EXPECT_EQ(std::string(outA), std::string(c.sent, 'a'));
    EXPECT_EQ(std::string(outB), std::string(c.sent, 'b'));
  }
}

TEST_F(DriverTest, DriverCountsAreBoundedByTheirBlocks) {
  auto hosts = std::make_unique<DriverHostTable>();
  auto activity = std::make_unique<HostActivityTable>();
  // Out arrays of exactly the room the exports promise: a copy beyond it would be caught.
  std::vector<std::uint8_t> events(1024), names(32 * 1024), flags(254);
  std::vector<std::uint32_t> u1024(1024), first(254), second(254), u256(256), u20(20), u4096(4096), u100(100);
  std::vector<std::uint16_t> h32(32), h100(100);
  std::vector<std::vector<std::uint32_t>> links(6, std::vector<std::uint32_t>(50));
  std::vector<char> text(8192);
  std::int32_t n = -1;
  const struct {
    int line;
    const char* name;
    int group;
    std::uint32_t offset;
    std::uint32_t reported;
    std::int32_t bounded;
    std::function<std::uint32_t()> call;
    std::function<std::int32_t()> count;
  } rows[] = {
      {__LINE__, "23 hosts", 2, 47108, 5000, 2048, [&] { return DLL_FUNC_23(hosts.get(), adapter); },
       [&] { return static_cast<std::int32_t>(hosts->count); }},
      {__LINE__, "23 hosts, all ones", 2, 47108, 0xFFFFFFFF, 2048, [&] { return DLL_FUNC_23(hosts.get(), adapter); },
       [&] { return static_cast<std::int32_t>(hosts->count); }},
      {__LINE__, "23 hosts within", 2, 47108, 2048, 2048, [&] { return DLL_FUNC_23(hosts.get(), adapter); },
       [&] { return static_cast<std::int32_t>(hosts->count); }},
      {__LINE__, "36 activity", 10, 10244, 5000, 2048, [&] { return DLL_FUNC_36(activity.get(), adapter); },
       [&] { return static_cast<std::int32_t>(activity->count); }},
      {__LINE__, "42 events", 15, 1028, 2000, 1024, [&] { return DLL_FUNC_42(adapter, events.data(), &n); }, [&] { return n; }},
      {__LINE__, "42 events, all ones", 15, 1028, 0xFFFFFFFF, 1024, [&] { return DLL_FUNC_42(adapter, events.data(), &n); },
       [&] { return n; }},
      {__LINE__, "60 destinations", 24, 8, 5000, 1024,
       [&] { return DLL_FUNC_60(adapter, 1, &n, u1024.data(), names.data()); }, [&] { return n; }},
      {__LINE__, "46 translations", 17, 2292, 300, 254,
       [&] { return DLL_FUNC_46(adapter, &n, first.data(), second.data(), flags.data()); }, [&] { return n; }},
      {__LINE__, "75 WAN links", 35, 4, 80, 50,
       [&] { return DLL_FUNC_75(adapter, &n, links[0].data(), links[1].data(), links[2].data(), links[3].data(),
                                links[4].data(), links[5].data()); },
       [&] { return n; }},
      {__LINE__, "77 pairs", 37, 604, 200, 100, [&] { return DLL_FUNC_77(adapter, h100.data(), u100.data(), &n); },
       [&] { return n; }},
      {__LINE__, "25 values", 3, 9220, 1000, 256, [&] { return DLL_FUNC_25(adapter, u256.data(), &n, text.data()); },
       [&] { return n; }},
      {__LINE__, "27 values", 4, 68, 100, 32, [&] { return DLL_FUNC_27(adapter, h32.data(), &n); }, [&] { return n; }},
      {__LINE__, "48 sites", 18, 84, 21, 20, [&] { return DLL_FUNC_48(adapter, u20.data(), &n); }, [&] { return n; }},
      {__LINE__, "58 fixed hosts", 23, 16388, 5000, 4096, [&] { return DLL_FUNC_58(adapter, u4096.data(), &n); },
       [&] { return n; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    SCOPED_TRACE(row.name);
    Ok(R"({"cmd":"fail","mode":"patch","count":1,"group":)" + std::to_string(row.group) +
       R"(,"offset":)" + std::to_string(row.offset) + R"(,"value":)" + std::to_string(row.reported) + "}");
    n = -1;
    ASSERT_NE(row.call(), 0u);
    EXPECT_EQ(row.count(), row.bounded);
  }
}

}  // namespace
}  // namespace qor::test
