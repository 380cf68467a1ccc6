#pragma once

#include <string>

namespace qor {

// The program folder, always ending in "/": $QOR_HOME made absolute when set, else the folder of
// the running executable. Settings files, logs and qormonitor.pid live there.
std::string ProgramFolder();

// The folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

}  // namespace qor
