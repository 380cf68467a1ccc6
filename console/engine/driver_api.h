#pragma once
// The driver library's exports as the console calls them: typed pointers bound by ordinal from the
// ordinal table of libqormonitor32.so (entry nn + 1 is DLL_FUNC_nn), never by name.

#include <string>

#include "dll/include/qormonitor32.h"

namespace qor {

// One pointer per export, named and typed as the export.
struct DriverApi {
#define QOR_DRIVER_API_MEMBER(nn) decltype(&::DLL_FUNC_##nn) DLL_FUNC_##nn = nullptr;
  QORMONITOR32_EXPORTS(QOR_DRIVER_API_MEMBER)
#undef QOR_DRIVER_API_MEMBER
};

// Binds every export from an ordinal table of 82 entries. False when an entry is null; *error then
// names the first missing ordinal and *api is left as it was.
bool BindDriverApi(void (*const table[82])(void), DriverApi* api, std::string* error);

// The library's exports, bound from its ordinal table on first use. A null entry ends the program
// with a message on standard error: the console cannot run with a library it does not match.
const DriverApi& Dll();

}  // namespace qor
