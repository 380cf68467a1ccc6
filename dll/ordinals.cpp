// The exports by ordinal, as the console imports them: export nn has ordinal nn + 1.

#include "dll/include/qormonitor32.h"

#define QOR_ORDINAL_ENTRY(nn) reinterpret_cast<void (*)(void)>(&DLL_FUNC_##nn),

extern "C" void (*const QorMonitor32Ordinals[82])(void) = {
    nullptr,  // ordinal 0 does not exist
    nullptr,  // nor does ordinal 1: the first export has ordinal 2
    QORMONITOR32_EXPORTS(QOR_ORDINAL_ENTRY)
};

#undef QOR_ORDINAL_ENTRY
