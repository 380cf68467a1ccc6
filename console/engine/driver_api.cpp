#include "console/engine/driver_api.h"

#include <cstdio>
#include <cstdlib>

namespace qor {

bool BindDriverApi(void (*const table[82])(void), DriverApi* api, std::string* error) {
  DriverApi bound;
#define QOR_DRIVER_API_BIND(nn)                                                       \
  if (table[1##nn - 100 + 1] == nullptr) {                                            \
    *error = "QORMONITOR32 has no export at ordinal " + std::to_string(1##nn - 100 + 1); \
    return false;                                                                     \
  }                                                                                   \
  bound.DLL_FUNC_##nn = reinterpret_cast<decltype(bound.DLL_FUNC_##nn)>(table[1##nn - 100 + 1]);
  QORMONITOR32_EXPORTS(QOR_DRIVER_API_BIND)
#undef QOR_DRIVER_API_BIND
  *api = bound;
  return true;
}

const DriverApi& Dll() {
  static const DriverApi api = [] {
    DriverApi bound;
    std::string error;
    if (!BindDriverApi(QorMonitor32Ordinals, &bound, &error)) {
      std::fprintf(stderr, "QorMonitor: %s\n", error.c_str());
      std::exit(1);
    }
    return bound;
  }();
  return api;
}

}  // namespace qor
