#include "console/engine/driver_api.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using Entry = void (*)(void);

TEST(DriverApi, BindsEveryExportByOrdinal) {
  DriverApi api;
  std::string error;
  ASSERT_TRUE(BindDriverApi(QorMonitor32Ordinals, &api, &error)) << error;
#define QOR_CHECK_BOUND(nn)                                                                  \
  EXPECT_EQ(reinterpret_cast<Entry>(api.DLL_FUNC_##nn), QorMonitor32Ordinals[1##nn - 100 + 1]) \
      << "DLL_FUNC_" #nn;
  QORMONITOR32_EXPORTS(QOR_CHECK_BOUND)
#undef QOR_CHECK_BOUND
  // Dll() binds from the same table.
  EXPECT_EQ(reinterpret_cast<Entry>(Dll().DLL_FUNC_03), QorMonitor32Ordinals[4]);
  EXPECT_EQ(reinterpret_cast<Entry>(Dll().DLL_FUNC_80), QorMonitor32Ordinals[81]);
}

TEST(DriverApi, NullEntryIsRefusedWithItsOrdinal) {
  for (const int missing : {2, 4, 41, 81}) {
    SCOPED_TRACE(missing);
    Entry table[82];
    for (int i = 0; i < 82; ++i) table[i] = QorMonitor32Ordinals[i];
    table[missing] = nullptr;
    DriverApi api;
    std::string error;
    EXPECT_FALSE(BindDriverApi(table, &api, &error));
    EXPECT_EQ(error, "QORMONITOR32 has no export at ordinal " + std::to_string(missing));
    EXPECT_EQ(api.DLL_FUNC_01, nullptr) << "nothing bound";
  }
}

}  // namespace
}  // namespace qor
