#pragma once
// The console's remote-management settings, remote.txt in the program folder: line 1 the port, line 2
// the proof of the password (never the password itself).

#include <string>

#include "console/common/remote_protocol.h"

namespace qor {

inline constexpr const char* REMOTE_CONFIG_FILE_NAME = "remote.txt";

struct RemoteServiceConfig {
  int port = REMOTE_PORT_DEFAULT;
  std::string proof;  // 28 characters
};

// The proof of the build's default password.
std::string DefaultRemoteProof();

// Reads folder + "remote.txt" over config: a first number in 1 to 65000 becomes the port, and the next
// word becomes the proof when it has the proof's form. Anything else keeps config's value.
void LoadRemoteServiceConfig(const std::string& folder, RemoteServiceConfig& config);
// Writes the file whole as "<port>\r\n<proof>\r\n", readable by its owner alone (it is as good as the
// password). False when it cannot be written; the old file is intact then.
bool SaveRemoteServiceConfig(const std::string& folder, const RemoteServiceConfig& config);

}  // namespace qor
