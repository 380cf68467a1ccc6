#pragma once
// radius.txt: the two UDP ports of the RADIUS server and its network access servers (NAS), read by
// the server at each start and by the settings dialog, written by the dialog. CRLF text read back as
// whitespace-separated words: the authentication port, the accounting port, then four words per NAS
// (device name, dotted address, shared secret, method name). Each secret is stored as one protected
// word ("QS1:..."); a word without that form is read as a clear secret written by hand.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr const char* RADIUS_CONFIG_FILE_NAME = "radius.txt";
inline constexpr std::size_t RADIUS_CONFIG_MAX_BYTES = 64 * 1024;
// The value name a protected secret is bound to.
inline constexpr std::string_view RADIUS_SECRET_AAD = "radius-secret";
// The longest device name (GBK bytes) and secret (bytes after decryption) a group may hold; a group
// with a longer one is left out.
inline constexpr std::size_t RADIUS_NAME_MAX_BYTES = 63;
inline constexpr std::size_t RADIUS_SECRET_MAX_BYTES = 128;
inline constexpr int RADIUS_DEFAULT_AUTH_PORT = 1812;
inline constexpr int RADIUS_DEFAULT_ACCT_PORT = 1813;

// The client authentication method of a NAS.
enum NasMethod : int { NAS_PAP = 1, NAS_CHALLENGE = 2, NAS_CHAP = 3, NAS_EAP_MD5 = 4 };

// The method of a name as radius.txt holds it, case-sensitive; any other text is PAP.
NasMethod NasMethodFromName(std::string_view name);
// "PAP", "Challenge/Response", "CHAP" or "EAP-MD5".
const char* NasMethodName(NasMethod method);

struct RadiusNas {
  std::string name;        // UTF-8
  std::string address;     // the dotted text as written; compared as text with a sender's address
  std::string secret;      // the secret's bytes; empty when its protected word does not decrypt
  std::string secretWord;  // the word as read (protected or clear); kept for a row that does not decrypt
  std::string methodName;  // as written (UTF-8)
  NasMethod method = NAS_PAP;
};

struct RadiusConfig {
  int authPort = 0;
  int accountingPort = 0;
  std::vector<RadiusNas> nas;
};

// Reads radius.txt of the folder (at most 64 KB) into config: a missing file changes nothing; a port
// word without a number keeps that port; each complete group of four words is a NAS; an incomplete
// last group, and a group whose name or secret is too long, is left out. The secrets are decrypted
// with the folder's key file. False when the file could not be read.
bool ReadRadiusConfig(const std::string& folder, RadiusConfig& config);

// Writes radius.txt of the folder whole (mode 0600): both ports, then four lines per NAS, each secret
// protected with the folder's key file; a row whose secret did not decrypt keeps its word. False when
// a secret cannot be protected or the file cannot be written: the old file is intact then.
bool WriteRadiusConfig(const std::string& folder, const RadiusConfig& config);

}  // namespace qor
