#include "console/remote/remote_service_config.h"

#include "console/common/settings_file.h"
#include "remote_default_password.h"

namespace qor {
namespace {

// remote.txt holds two short lines; anything longer is not ours.
constexpr std::size_t REMOTE_CONFIG_MAX_BYTES = 4096;

}  // namespace

std::string DefaultRemoteProof() { return MakePasswordProof(REMOTE_DEFAULT_PASSWORD); }

void LoadRemoteServiceConfig(const std::string& folder, RemoteServiceConfig& config) {
  SettingsReader reader(folder + REMOTE_CONFIG_FILE_NAME, REMOTE_CONFIG_MAX_BYTES);
  if (!reader.Found()) return;
  const auto port = reader.NextInt();
  if (port && *port >= 1 && *port <= REMOTE_PORT_MAX) config.port = *port;
  // The form check also keeps the remote console's remote.txt ("2000", "127.0.0.1") from ever
  // standing for a proof.
  const auto proof = reader.NextWord();
  if (proof && IsPasswordProofForm(*proof)) config.proof = *proof;
}

bool SaveRemoteServiceConfig(const std::string& folder, const RemoteServiceConfig& config) {
  SettingsWriter writer;
  writer.Line(static_cast<long long>(config.port));
  writer.Raw(config.proof);
  writer.Raw("\r\n");
  return writer.Commit(folder + REMOTE_CONFIG_FILE_NAME, 0600);
}

}  // namespace qor
