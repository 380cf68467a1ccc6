// Opening the device: which names are refused, the socket path a name gives, the link name kept.

#include <cstdlib>
#include <vector>

#include "dll/driver_adapter.h"
#include "tests/dll/dll_test_support.h"

namespace qor::test {
namespace {

TEST(DeviceName, PathsAndRefusals) {
  ::setenv("QOR_DEVICE_DIR", "/run/qd", 1);
  const std::u16string u119(119, u'x'), u120(120, u'x');
  const struct {
    int line;
    std::u16string name;
    std::optional<std::string> path;
  } cases[] = {
      {__LINE__, u"QorMonitor", "/run/qd/QorMonitor"},
      {__LINE__, u"设备", "/run/qd/\xE8\xAE\xBE\xE5\xA4\x87"},
      {__LINE__, u"\U0001F600", "/run/qd/\xF0\x9F\x98\x80"},  // a surrogate pair
      {__LINE__, u"", std::nullopt},
      {__LINE__, u".", std::nullopt},
      {__LINE__, u"..", std::nullopt},
      {__LINE__, u"...", "/run/qd/..."},
      {__LINE__, u"a/b", std::nullopt},
      {__LINE__, u"../QorMonitor", std::nullopt},
      {__LINE__, std::u16string(u"a\0b", 3), std::nullopt},
      {__LINE__, u"x\xD800", std::nullopt},  // unpaired high surrogate
      {__LINE__, u"\xDC00x", std::nullopt},  // unpaired low surrogate
      {__LINE__, u120, std::nullopt},
      {__LINE__, std::u16string(99, u'x'), "/run/qd/" + std::string(99, 'x')},  // 107 bytes
      {__LINE__, std::u16string(100, u'x'), std::nullopt},                       // 108 bytes: no room
      {__LINE__, u119, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dll::DevicePath(c.name), c.path);
  }
  ::setenv("QOR_DEVICE_DIR", "", 1);
  EXPECT_EQ(dll::DevicePath(u"QorMonitor"), std::optional<std::string>("/run/qormonitor/QorMonitor"));
  ::unsetenv("QOR_DEVICE_DIR");
  EXPECT_EQ(dll::DevicePath(u"QorMonitor"), std::optional<std::string>("/run/qormonitor/QorMonitor"));
}

TEST(DeviceName, OpenRefusesWithoutScanningFurther) {
  SimulatorFixture sim;
  EXPECT_EQ(DLL_FUNC_03(nullptr), nullptr);
  EXPECT_EQ(DLL_FUNC_03(u""), nullptr);
  EXPECT_EQ(DLL_FUNC_03(u"qormonitor"), nullptr) << "names are case-sensitive: no such device";
  EXPECT_EQ(DLL_FUNC_03(u"QorMonitor.ctl"), nullptr) << "the control socket is no device";
  // A name of 120 units and more is refused after reading at most 120 of them: no terminator needed.
  const std::vector<char16_t> unterminated(120, u'Q');
  EXPECT_EQ(DLL_FUNC_03(unterminated.data()), nullptr);
  DriverAdapter* a = DLL_FUNC_03(DRIVER_DEVICE_NAME);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::u16string(a->linkName), u"\\\\.\\QorMonitor");
  EXPECT_GE(a->socket, 0);
  DLL_FUNC_11(a);
}

}  // namespace
}  // namespace qor::test
