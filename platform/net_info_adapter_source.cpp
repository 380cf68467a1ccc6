#include "platform/net_info_adapter_source.h"

#include <utility>

#include "console/common/net_text.h"

namespace qor {

CNetInfoAdapterSource::CNetInfoAdapterSource(NetInfoSources sources) : net_(std::move(sources)) {}

AdapterEntry CNetInfoAdapterSource::EntryOf(const AdapterInfo& info) {
  AdapterEntry e;
  e.name = info.name;
  switch (info.type) {
    case ADAPTER_TYPE_ETHERNET: e.type = AdapterType::Ethernet; break;
    case ADAPTER_TYPE_PPP: e.type = AdapterType::Ppp; break;
    case ADAPTER_TYPE_LOOPBACK: e.type = AdapterType::Loopback; break;
    case ADAPTER_TYPE_SLIP: e.type = AdapterType::Slip; break;
    default: e.type = AdapterType::Other; break;
  }
  if (info.address != 0) {
    e.ipAddress = AddressText(info.address);
    e.subnetMask = AddressText(info.mask);
  }
  if (info.gateway != 0) e.defaultGateway = AddressText(info.gateway);
  e.dhcpEnabled = 0;
  return e;
}

std::vector<AdapterEntry> CNetInfoAdapterSource::Adapters() const {
  std::vector<AdapterEntry> list;
  const auto adapters = net_.ReadAdapters();
  if (!adapters) return list;
  list.reserve(adapters->size());
  for (const AdapterInfo& a : *adapters) list.push_back(EntryOf(a));
  return list;
}

}  // namespace qor
