#pragma once
// The adapter list of the settings store, read from the machine's own interfaces.

#include <vector>

#include "platform/adapter_settings_store.h"
#include "platform/net_info.h"

namespace qor {

class CNetInfoAdapterSource final : public IAdapterSource {
 public:
  explicit CNetInfoAdapterSource(NetInfoSources sources = {});

  // Every interface in index order: its name, type, first address and mask (both empty when it has
  // none) and gateway (empty when none). DHCP is reported off: adapters.ini keeps what was set. An
  // unreadable interface list gives an empty list.
  std::vector<AdapterEntry> Adapters() const override;

  // The entry of one adapter as the list shows it.
  static AdapterEntry EntryOf(const AdapterInfo& info);

 private:
  CNetInfo net_;
};

}  // namespace qor
