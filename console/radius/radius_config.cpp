#include "console/radius/radius_config.h"

#include "console/common/gbk.h"
#include "console/common/protected_secret.h"
#include "console/common/settings_file.h"

namespace qor {

NasMethod NasMethodFromName(std::string_view name) {
  if (name == "Challenge/Response") return NAS_CHALLENGE;
  if (name == "CHAP") return NAS_CHAP;
  if (name == "EAP-MD5") return NAS_EAP_MD5;
  return NAS_PAP;
}

const char* NasMethodName(NasMethod method) {
  switch (method) {
    case NAS_CHALLENGE: return "Challenge/Response";
    case NAS_CHAP: return "CHAP";
    case NAS_EAP_MD5: return "EAP-MD5";
    case NAS_PAP: break;
  }
  return "PAP";
}

bool ReadRadiusConfig(const std::string& folder, RadiusConfig& config) {
  SettingsReader reader(folder + RADIUS_CONFIG_FILE_NAME, RADIUS_CONFIG_MAX_BYTES);
  if (!reader.Found()) return false;
  if (auto port = reader.NextInt()) config.authPort = *port;
  if (auto port = reader.NextInt()) config.accountingPort = *port;
  const std::string keyPath = folder + SECRET_KEY_FILE_NAME;
  while (true) {
    auto name = reader.NextWord();
    auto address = reader.NextWord();
    auto secret = reader.NextWord();
    auto method = reader.NextWord();
    if (!name || !address || !secret || !method) break;
    RadiusNas nas;
    if (name->size() > RADIUS_NAME_MAX_BYTES) continue;
    nas.secretWord = *secret;
    nas.secret = UnprotectSecret(*secret, keyPath, RADIUS_SECRET_AAD);
    if (nas.secret.size() > RADIUS_SECRET_MAX_BYTES) continue;
    nas.name = Utf8FromGbk(*name);
    nas.address = *address;
    nas.methodName = Utf8FromGbk(*method);
    nas.method = NasMethodFromName(*method);
    config.nas.push_back(std::move(nas));
  }
  return true;
}

bool WriteRadiusConfig(const std::string& folder, const RadiusConfig& config) {
  const std::string keyPath = folder + SECRET_KEY_FILE_NAME;
  SettingsWriter out;
  out.Line(config.authPort);
  out.Line(config.accountingPort);
  for (const RadiusNas& nas : config.nas) {
    std::string word;
    if (!nas.secret.empty()) {
      auto protectedWord = ProtectSecret(nas.secret, keyPath, RADIUS_SECRET_AAD);
      if (!protectedWord) return false;
      word = std::move(*protectedWord);
    } else {
      // A row whose word did not decrypt goes back as it was read, so that no NAS is lost.
      word = nas.secretWord;
    }
    out.Line(CutAtLineEnd(nas.name));
    out.Line(CutAtLineEnd(nas.address));
    out.Raw(CutAtLineEnd(word));
    out.Raw("\r\n");
    out.Line(CutAtLineEnd(nas.methodName.empty() ? std::string(NasMethodName(nas.method)) : nas.methodName));
  }
  return out.Commit(folder + RADIUS_CONFIG_FILE_NAME, 0600);
}

}  // namespace qor
