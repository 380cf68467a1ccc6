// Every request export called with fixed arguments: the block the simulator received is checked for
// its size, header, each field at its offset, status 0 and every other byte 0.

#include <cstring>
#include <functional>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>

#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

struct Golden {
  int line;
  const char* name;
  std::function<void(DriverAdapter*)> call;
  int group;
  int direction;
  std::vector<Field> fields;
};

const std::uint32_t A = Ip("192.168.0.10");
const std::uint32_t B = Ip("10.1.2.3");
const std::uint8_t MACS[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1};

TEST_F(DriverTest, GoldenBlocks) {
  const int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(eventFd, 0);
  const std::uint32_t u32s[] = {0x01020304, 0x05060708, 0x090A0B0C};
  const std::uint16_t u16s[] = {0x1122, 0x3344};
  const std::uint32_t pairAddr[] = {B};
  const std::uint16_t pairPort[] = {8080};
  const std::uint16_t serverPorts[] = {80, 81};
  std::vector<char> text8192(8192, 0);
  std::memcpy(text8192.data(), "abc", 3);
  DriverConfigRecord config{};
  config.lanAddress = A;
  std::memcpy(config.lanMac, MACS, 6);
  config.webLogin = 1;
  config.isolationSegment = 7;
  config.dnsServer = B;
  config.wanSegmentMaxRate = 0x80000001;
  AccessControlBlock acb{};
  acb.clientIp = A;
  acb.addressList[0] = B;
  acb.addressWordCount = 1;
  std::memcpy(acb.siteList5, "x.cn", 5);
  acb.siteList5Bytes = 5;
  acb.ports[31] = 8080;
  acb.flashget = 1;
  const DriverWordPair mac{0x33221100, 0x5544};
  const std::uint32_t col[6][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
  DriverHostTable hosts{};
  DriverGroup9Table g9{};
  HostActivityTable activity{};
  DriverGroup11Block g11{};
  DriverSlotTable slotTable{};
  std::uint32_t u = 0, v = 0, w = 0;
  std::uint16_t h = 0;
  std::int32_t n = 0;
  std::vector<std::uint32_t> outU32(4096);
  std::vector<std::uint16_t> outU16(100);
  std::vector<std::uint8_t> outBytes(32768);
  std::vector<char> outText(8192);
  char textA[100], textB[100];
  DriverWordPair outPair{};
  DriverConfigRecord outConfig{};
  AccessControlBlock readBack{};
  readBack.clientIp = A;
  std::uint32_t o[6][50];

  const Golden rows[] = {
      // group 0: the control code at 4; start with the event descriptor at 16, stop sends 0 there
      {__LINE__, "14 start", [&](auto a) { DLL_FUNC_14(a, 1, eventFd); }, 0, 0, {{4, U32(6)}, {16, U32(eventFd)}}},
      {__LINE__, "14 start without event", [&](auto a) { DLL_FUNC_14(a, 2, 0); }, 0, 0, {{4, U32(6)}}},
      {__LINE__, "14 stop", [&](auto a) { DLL_FUNC_14(a, 0, eventFd); }, 0, 0, {{4, U32(7)}}},
      {__LINE__, "15", [&](auto a) { DLL_FUNC_15(a); }, 0, 0, {{4, U32(8)}}},
      // upstream at 24, extra at 20
      {__LINE__, "16", [&](auto a) { DLL_FUNC_16(a, A, 1000, 2000, 7); }, 0, 0,
       {{4, U32(1)}, {8, U32(A)}, {12, U32(1000)}, {20, U32(7)}, {24, U32(2000)}}},
      {__LINE__, "17", [&](auto a) { DLL_FUNC_17(a, A); }, 0, 0, {{4, U32(2)}, {8, U32(A)}}},
      {__LINE__, "18", [&](auto a) { DLL_FUNC_18(a, A, &u); }, 0, 0, {{4, U32(3)}, {8, U32(A)}}},
      {__LINE__, "19", [&](auto a) { DLL_FUNC_19(a, A, &u); }, 0, 0, {{4, U32(4)}, {8, U32(A)}}},
      {__LINE__, "20", [&](auto a) { DLL_FUNC_20(a); }, 0, 0, {{4, U32(5)}}},
      {__LINE__, "33", [&](auto a) { DLL_FUNC_33(a, &u); }, 0, 0, {{4, U32(9)}}},
      {__LINE__, "34", [&](auto a) { DLL_FUNC_34(a, &u); }, 0, 0, {{4, U32(10)}}},
      {__LINE__, "43", [&](auto a) { DLL_FUNC_43(a); }, 0, 0, {{4, U32(11)}}},
      // configuration and lists; byte-wide payloads start at 3
      {__LINE__, "21", [&](auto a) { DLL_FUNC_21(a, &config); }, 1, 1, {{4, Raw(&config, sizeof config)}}},
      {__LINE__, "22", [&](auto a) { DLL_FUNC_22(a, &outConfig); }, 1, 0, {}},
      {__LINE__, "24", [&](auto a) { DLL_FUNC_24(a, u32s, 3, text8192.data()); }, 3, 1,
       {{4, Raw(u32s, 12)}, {1028, Text("abc")}, {9220, U32(3)}}},
      {__LINE__, "25", [&](auto a) { DLL_FUNC_25(a, outU32.data(), &n, outText.data()); }, 3, 0, {}},
      {__LINE__, "26", [&](auto a) { DLL_FUNC_26(a, u16s, 2); }, 4, 1, {{4, U16s({0x1122, 0x3344})}, {68, U32(2)}}},
      {__LINE__, "27", [&](auto a) { DLL_FUNC_27(a, outU16.data(), &n); }, 4, 0, {}},
      {__LINE__, "30", [&](auto a) { DLL_FUNC_30(a, MACS, 2); }, 6, 1, {{3, Raw(MACS, 12)}, {1804, U32(2)}}},
      {__LINE__, "31", [&](auto a) { DLL_FUNC_31(a, MACS, 3); }, 8, 1, {{3, Raw(MACS, 9)}, {156, U32(3)}}},
      {__LINE__, "32", [&](auto a) { DLL_FUNC_32(a, u32s, 3); }, 7, 1, {{4, Raw(u32s, 12)}, {9220, U32(3)}}},
      // the LAN firewall set goes out with direction 0
      {__LINE__, "41", [&](auto a) { DLL_FUNC_41(a, 1, 2, 3, 4, 5, 2, u16s, 1, pairAddr, 1, pairAddr, pairPort); }, 14, 0,
       {{4, U32s({1, 2, 3, 4, 5})}, {24, U16s({0x1122, 0x3344})}, {44, U32(2)}, {48, U32(B)}, {88, U32(1)},
        {92, U32(B)}, {132, U16(8080)}, {152, U32(1)}}},
      {__LINE__, "47", [&](auto a) { DLL_FUNC_47(a, u32s, 2); }, 18, 1, {{4, Raw(u32s, 8)}, {84, U32(2)}}},
      {__LINE__, "48", [&](auto a) { DLL_FUNC_48(a, outU32.data(), &n); }, 18, 0, {}},
      {__LINE__, "56", [&](auto a) { DLL_FUNC_56(a, MACS, 2); }, 22, 1, {{3, Raw(MACS, 12)}, {124, U32(2)}}},
      {__LINE__, "57", [&](auto a) { DLL_FUNC_57(a, u32s, 3); }, 23, 1, {{4, Raw(u32s, 12)}, {16388, U32(3)}}},
      {__LINE__, "58", [&](auto a) { DLL_FUNC_58(a, outU32.data(), &n); }, 23, 0, {}},
      // flag 0 sends direction 1, another flag direction 0
      {__LINE__, "61 flag 0", [&](auto a) { DLL_FUNC_61(a, 77, 0); }, 25, 1, {{4, U32(77)}}},
      {__LINE__, "61 flag 1", [&](auto a) { DLL_FUNC_61(a, 78, 1); }, 25, 0, {{4, U32(78)}}},
      {__LINE__, "63", [&](auto a) { DLL_FUNC_63(a, u32s, 2); }, 27, 1, {{4, Raw(u32s, 8)}, {16388, U32(2)}}},
      // group 28: an unaligned u32 at 3 and u16 at 7
      {__LINE__, "64", [&](auto a) { DLL_FUNC_64(a, &mac); }, 28, 1, {{3, U32(0x33221100)}, {7, U16(0x5544)}}},
      // text B at 3, text A at 103
      {__LINE__, "65", [&](auto a) { DLL_FUNC_65(a, "\\DEVICE\\wan0", "\\DEVICE\\lan0", A, B, &mac); }, 29, 1,
       {{3, Text("\\DEVICE\\lan0")}, {103, Text("\\DEVICE\\wan0")}, {204, U32(A)}, {208, U32(B)},
        {212, U32(0x33221100)}, {216, U16(0x5544)}}},
      {__LINE__, "66", [&](auto a) { DLL_FUNC_66(a, textA, textB, &u, &v, &outPair); }, 29, 0, {}},
      {__LINE__, "67", [&](auto a) { DLL_FUNC_67(a, 1, 2, 3, 4, 5, 6, 7, 1, u16s, 1, pairAddr, 1, pairAddr, pairPort); },
       30, 1,
       {{4, U32s({1, 2, 3, 4, 5, 6, 7})}, {32, U16(0x1122)}, {52, U32(1)}, {56, U32(B)}, {96, U32(1)}, {100, U32(B)},
        {140, U16(8080)}, {160, U32(1)}}},
      {__LINE__, "68", [&](auto a) { DLL_FUNC_68(a, 2, u16s, serverPorts, u32s, MACS); }, 31, 1,
       {{4, U16s({0x1122, 0x3344})}, {44, U16s({80, 81})}, {84, Raw(u32s, 8)}, {164, Raw(MACS, 12)}, {284, U32(2)}}},
      {__LINE__, "69", [&](auto a) { DLL_FUNC_69(a, "jpg|gif|"); }, 32, 1, {{3, Text("jpg|gif|")}}},
      {__LINE__, "76", [&](auto a) { DLL_FUNC_76(a, 9, 2, u32s, u32s + 1); }, 36, 1,
       {{4, U32(9)}, {8, U32(2)}, {12, Raw(u32s, 8)}, {16396, Raw(u32s + 1, 8)}}},
      {__LINE__, "78", [&](auto a) { DLL_FUNC_78(a, u16s, 2); }, 38, 1, {{4, U32(2)}, {8, U16s({0x1122, 0x3344})}}},
      {__LINE__, "79", [&](auto a) { DLL_FUNC_79(a, u16s, 1); }, 39, 1, {{4, U32(1)}, {8, U16(0x1122)}}},
      {__LINE__, "80", [&](auto a) { DLL_FUNC_80(a, u16s, 2); }, 40, 1, {{4, U16s({0x1122, 0x3344})}, {44, U32(2)}}},
      // tables and per-client requests; the caller's blocks go out as they are
      {__LINE__, "23", [&](auto a) { DLL_FUNC_23(&hosts, a); }, 2, 0, {}},
      {__LINE__, "35", [&](auto a) { DLL_FUNC_35(&g9, a); }, 9, 0, {}},
      {__LINE__, "36", [&](auto a) { DLL_FUNC_36(&activity, a); }, 10, 0, {}},
      {__LINE__, "37", [&](auto a) { DLL_FUNC_37(&g11, a, 0xCAFE); }, 11, 0, {{4, U32(0xCAFE)}}},
      {__LINE__, "38", [&](auto a) { DLL_FUNC_38(&slotTable, a); }, 12, 0, {}},
      {__LINE__, "42", [&](auto a) { DLL_FUNC_42(a, outBytes.data(), &n); }, 15, 0, {}},
      {__LINE__, "44", [&](auto a) { DLL_FUNC_44(a, A, B, &u, MACS); }, 16, 1, {{4, U32(A)}, {8, U32(B)}, {16, Raw(MACS, 6)}}},
      {__LINE__, "45", [&](auto a) { DLL_FUNC_45(a, A); }, 16, 2, {{4, U32(A)}}},
      {__LINE__, "59", [&](auto a) { DLL_FUNC_59(a, B, &u); }, 16, 3, {{12, U32(B)}}},
      {__LINE__, "46", [&](auto a) { DLL_FUNC_46(a, &n, outU32.data(), outU32.data() + 254, outBytes.data()); }, 17, 0, {}},
      {__LINE__, "49", [&](auto a) { DLL_FUNC_49(a, &acb); }, 19, 1, {{4, Raw(reinterpret_cast<std::uint8_t*>(&acb) + 4, sizeof acb - 8)}}},
      {__LINE__, "50", [&](auto a) { DLL_FUNC_50(a, &readBack); }, 19, 0, {{4, U32(A)}}},
      {__LINE__, "51", [&](auto a) { DLL_FUNC_51(a, B); }, 20, 1, {{4, U32(B)}}},
      {__LINE__, "52", [&](auto a) { DLL_FUNC_52(a, B); }, 20, 2, {{4, U32(B)}}},
      {__LINE__, "53", [&](auto a) { DLL_FUNC_53(a, outBytes.data(), &u, &v, &w); }, 20, 0, {}},
      {__LINE__, "54", [&](auto a) { DLL_FUNC_54(a, A, 100, 200, 30); }, 21, 1,
       {{4, U32(A)}, {8, U32(100)}, {12, U32(200)}, {16, U32(30)}}},
      {__LINE__, "55", [&](auto a) { DLL_FUNC_55(a, A, &u, &v, &w); }, 21, 0, {{4, U32(A)}}},
      {__LINE__, "60", [&](auto a) { DLL_FUNC_60(a, A, &n, outU32.data(), outBytes.data()); }, 24, 0, {{4, U32(A)}}},
      {__LINE__, "62", [&](auto a) { DLL_FUNC_62(a, 0x42, &u); }, 26, 0, {{4, U32(0x42)}}},
      {__LINE__, "70", [&](auto a) { DLL_FUNC_70(a, A, outBytes.data()); }, 33, 0, {{4, U32(A)}}},
      // stored in the order 4, 8, 16, 12, 20
      {__LINE__, "71", [&](auto a) { DLL_FUNC_71(a, 8080, B, A, 80, 6); }, 34, 1,
       {{4, U16(8080)}, {8, U32(B)}, {12, U16(80)}, {16, U32(A)}, {20, U32(6)}}},
      {__LINE__, "72", [&](auto a) { DLL_FUNC_72(a, 8080, 6); }, 34, 2, {{4, U16(8080)}, {20, U32(6)}}},
      {__LINE__, "73", [&](auto a) { DLL_FUNC_73(a, 8081, 17, &u, &v, &h); }, 34, 0, {{4, U16(8081)}, {20, U32(17)}}},
      // the fifth array at 1008, the sixth at 808
      {__LINE__, "74", [&](auto a) { DLL_FUNC_74(a, 2, col[0], col[1], col[2], col[3], col[4], col[5]); }, 35, 1,
       {{4, U32(2)}, {8, U32s({1, 2})}, {208, U32s({3, 4})}, {408, U32s({5, 6})}, {608, U32s({7, 8})},
        {1008, U32s({9, 10})}, {808, U32s({11, 12})}}},
      {__LINE__, "75", [&](auto a) { DLL_FUNC_75(a, &n, o[0], o[1], o[2], o[3], o[4], o[5]); }, 35, 0, {}},
      {__LINE__, "77", [&](auto a) { DLL_FUNC_77(a, outU16.data(), outU32.data(), &n); }, 37, 0, {}},
  };
  std::set<int> groups;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    SCOPED_TRACE(row.name);
    row.call(adapter);
    const Bytes got = Last(row.group, row.direction);
    EXPECT_EQ(Difference(ExpectedBlock(row.group, row.direction, row.fields), got), "");
    groups.insert(row.group);
  }
  for (int g = 0; g < DRIVER_GROUP_COUNT; ++g) {
    if (DRIVER_BLOCK_SIZE[g] != 0) {
      EXPECT_EQ(groups.count(g), 1u) << "group " << g << " has no row";
    }
  }
  ::close(eventFd);
}

}  // namespace
}  // namespace qor::test
