#include "login-client/login_adapters.h"

namespace qor {

std::vector<LoginAdapter> ToLoginAdapters(const std::vector<AdapterInfo>& adapters, const CDhcpLeaseFinder* leases) {
  std::vector<LoginAdapter> result;
  for (const AdapterInfo& adapter : adapters) {
    if (adapter.loopback || adapter.type == ADAPTER_TYPE_LOOPBACK) continue;
    LoginAdapter entry;
    entry.name = adapter.name;
    entry.index = adapter.index;
    entry.mac = adapter.mac;
    if (adapter.up && adapter.running && adapter.address != 0) {
      entry.address = adapter.address;
      entry.addresses = adapter.addresses;
      entry.gateway = adapter.gateway;
      if (leases != nullptr) entry.dhcpServer = leases->FindDhcpServer(adapter.index, adapter.name);
    }
    result.push_back(std::move(entry));
  }
  return result;
}

CLoginAdapterSource::CLoginAdapterSource(NetInfoSources sources, DhcpLeaseFolders leaseFolders)
    : netInfo_(std::move(sources)), leases_(std::move(leaseFolders)) {}

std::optional<std::vector<LoginAdapter>> CLoginAdapterSource::ReadAdapters() {
  const auto adapters = netInfo_.ReadAdapters();
  if (!adapters) return std::nullopt;
  return ToLoginAdapters(*adapters, &leases_);
}

}  // namespace qor
