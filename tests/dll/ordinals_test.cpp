// The ordinal table through which the console binds: entry nn + 1 is DLL_FUNC_nn, in the shared
// library as built and in the objects the tests link.

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "dll/include/qormonitor32.h"

namespace qor::test {
namespace {

using Entry = void (*)(void);

TEST(Ordinals, SharedLibraryTableMatchesItsExports) {
  void* lib = ::dlopen(QOR_TEST_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  const auto* table = static_cast<const Entry*>(::dlsym(lib, "QorMonitor32Ordinals"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], nullptr);
  EXPECT_EQ(table[1], nullptr);
  for (int nn = 1; nn <= 80; ++nn) {
    const std::string name = (nn < 10 ? "DLL_FUNC_0" : "DLL_FUNC_") + std::to_string(nn);
    void* symbol = ::dlsym(lib, name.c_str());
    ASSERT_NE(symbol, nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void*>(table[nn + 1]), symbol) << name;
  }
  // Only the exports leave the library: its own helpers stay hidden.
  EXPECT_EQ(::dlsym(lib, "DLL_FUNC_81"), nullptr);
  EXPECT_EQ(::dlsym(lib, "_ZN3qor3dll15AnswerTimeoutMsEv"), nullptr);
  ::dlclose(lib);
}

TEST(Ordinals, LinkedTableMatchesTheExports) {
#define QOR_CHECK_ORDINAL(nn) \
  EXPECT_EQ(QorMonitor32Ordinals[1##nn - 100 + 1], reinterpret_cast<Entry>(&DLL_FUNC_##nn)) << "DLL_FUNC_" #nn;
  QORMONITOR32_EXPORTS(QOR_CHECK_ORDINAL)
#undef QOR_CHECK_ORDINAL
}

}  // namespace
}  // namespace qor::test
