#include "remote-console/remote_server_address.h"

#include "console/common/net_text.h"
#include "console/common/settings_file.h"

namespace qor::remote_console {
namespace {

constexpr const char* FILE_NAME = "remote.txt";
constexpr std::size_t MAX_BYTES = 4096;

}  // namespace

void LoadRemoteServerAddress(const std::string& folder, RemoteServerAddress& value) {
  SettingsReader reader(folder + FILE_NAME, MAX_BYTES);
  if (!reader.Found()) return;
  const auto port = reader.NextInt();
  if (port && *port >= 1 && *port <= REMOTE_PORT_MAX) value.port = *port;
  const auto address = reader.NextWord();
  if (address && ParseAddress(*address)) value.address = *address;
}

bool SaveRemoteServerAddress(const std::string& folder, const RemoteServerAddress& value) {
  SettingsWriter writer;
  writer.Line(static_cast<long long>(value.port));
  writer.Line(value.address);
  return writer.Commit(folder + FILE_NAME);
}

}  // namespace qor::remote_console
