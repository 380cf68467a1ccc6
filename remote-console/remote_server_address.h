#pragma once
// remote.txt beside QorRemoteMonitor: line 1 the console's remote-management port, line 2 its IPv4
// address. Not the console's remote.txt, which holds a password proof: the two programs never share
// a program folder.

#include <string>

#include "console/common/remote_protocol.h"

namespace qor::remote_console {

struct RemoteServerAddress {
  int port = REMOTE_PORT_DEFAULT;
  std::string address = "127.0.0.1";
  bool operator==(const RemoteServerAddress&) const = default;
};

// folder + "remote.txt" over value: a first number in 1 to 65000 becomes the port, and the next word
// the address when it is a strict dotted IPv4 address. Anything else keeps value's.
void LoadRemoteServerAddress(const std::string& folder, RemoteServerAddress& value);
// Writes "<port>\r\n<address>\r\n" whole. False when it cannot be written; the old file stays.
bool SaveRemoteServerAddress(const std::string& folder, const RemoteServerAddress& value);

}  // namespace qor::remote_console
