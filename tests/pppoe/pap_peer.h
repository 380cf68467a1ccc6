#pragma once
// The scapy peer of the PPPoE tests (pap_peer.py) run as a child: one run takes a whole table.

#include <string>
#include <vector>

namespace qor::test {

// Whether Debian's python3 can import scapy; the reason to skip in why otherwise.
bool ScapyAvailable(std::string* why);
// Runs "pap_peer.py command" with the lines as its standard input; its output lines. Empty when the
// run failed (reported as a test failure).
std::vector<std::string> RunPapPeer(const std::string& command, const std::vector<std::string>& lines);
// The script's path in the source tree.
std::string PapPeerScript();

// A flood of PAP requests that must not pass, from made-up MACs (written with separator, '-' or ':'):
// in turn an unknown account, a wrong password of `account`, an empty password and a Peer-ID too
// long. The same list for the same count.
struct JunkPapRequest {
  std::string mac;
  std::string peerId;
  std::string password;  // empty for the empty password
};
std::vector<JunkPapRequest> JunkPapRequests(int count, char separator, const std::string& account);

// Hex text of bytes and back.
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace qor::test
