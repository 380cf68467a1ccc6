#include "login-client/arp_pin_record.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace qor {
namespace {

const ArpPinRecord GATEWAY{ParseAddress("10.77.0.1").value(), {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30}};
const ArpPinRecord SERVER{ParseAddress("192.168.1.1").value(), {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}};
const std::string GOLDEN("\x0a\x4d\x00\x01\x02\x00\x5e\x10\x20\x30"
                         "\xc0\xa8\x01\x01\x00\x1a\x2b\x3c\x4d\x5e",
                         20);

std::vector<ArpPinRecord> Parse(const std::string& bytes) {
  return ParseArpPinRecords(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(MacDat, RecordsAreTenBytesAddressThenMac) {
  EXPECT_EQ(SerializeArpPinRecords({GATEWAY, SERVER}), GOLDEN);
  EXPECT_EQ(Parse(GOLDEN), (std::vector<ArpPinRecord>{GATEWAY, SERVER}));
  // Only two records fit the file.
  EXPECT_EQ(SerializeArpPinRecords({GATEWAY, SERVER, GATEWAY}), GOLDEN);
  EXPECT_EQ(SerializeArpPinRecords({}), "");
}

TEST(MacDat, ShortAndLongFiles) {
  const struct {
    int line;
    std::string bytes;
    std::vector<ArpPinRecord> expected;
  } cases[] = {
      {__LINE__, "", {}},
      {__LINE__, GOLDEN.substr(0, 9), {}},  // a record cut short counts as address 0: nothing to match
      {__LINE__, GOLDEN.substr(0, 10), {GATEWAY}},
      {__LINE__, GOLDEN.substr(0, 19), {GATEWAY}},
      {__LINE__, GOLDEN, {GATEWAY, SERVER}},
      {__LINE__, GOLDEN + GOLDEN + "xyz", {GATEWAY, SERVER}},  // records past the second are ignored
  };
  test::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " size " << c.bytes.size());
    EXPECT_EQ(Parse(c.bytes), c.expected);
    home.Write("mac.dat", c.bytes);
    EXPECT_EQ(ReadMacDat(home.File("mac.dat")), c.expected);
  }
}

TEST(MacDat, UnreadableFilesHoldNoRecords) {
  test::TempHome home;
  EXPECT_TRUE(ReadMacDat(home.File("mac.dat")).empty());
  std::filesystem::create_directory(home.File("dir"));
  EXPECT_TRUE(ReadMacDat(home.File("dir")).empty());
  ASSERT_EQ(::mkfifo(home.File("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(ReadMacDat(home.File("fifo")).empty());  // never blocks on a pipe without writer
  home.Write("big", GOLDEN + std::string(1 << 20, 'x'));
  EXPECT_EQ(ReadMacDat(home.File("big")).size(), 2u);
}

TEST(MacDat, CreatedWholeOnceAndNeverReplaced) {
  test::TempHome home;
  const std::string path = home.File("mac.dat");
  EXPECT_FALSE(CreateMacDat(path, {}));
  EXPECT_FALSE(home.Exists("mac.dat"));

  EXPECT_TRUE(CreateMacDat(path, {GATEWAY, SERVER}));
  EXPECT_EQ(home.Read("mac.dat"), GOLDEN);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  EXPECT_FALSE(CreateMacDat(path, {SERVER}));
  EXPECT_EQ(home.Read("mac.dat"), GOLDEN);

  // A dangling link is something at the path too: it is neither followed nor replaced.
  ASSERT_EQ(::symlink(home.File("elsewhere").c_str(), home.File("link.dat").c_str()), 0);
  EXPECT_FALSE(CreateMacDat(home.File("link.dat"), {SERVER}));
  EXPECT_FALSE(home.Exists("elsewhere"));
  EXPECT_FALSE(CreateMacDat(home.File("no-folder/mac.dat"), {SERVER}));

  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.dat", "mac.dat"}));
}

}  // namespace
}  // namespace qor
