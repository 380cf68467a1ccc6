// Sessions for the hosts that the driver passes without a login: the free MACs and the fixed-pass
// hosts. The refresh admits each one it finds in the driver's host table without a session, so that
// it is listed, accounted and limited like a user.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/engine/driver_api.h"

namespace qor {
namespace {

// The name of a host that no list names, and the user type of every fixed host.
constexpr const char* STAFF_NAME = "内部员工";
constexpr const char* FIXED_HOST_TYPE = "固定通过";
// The account texts a fixed host takes are cut to these GBK lengths, on a character boundary.
constexpr std::size_t FIXED_HOST_USER_ID_BYTES = 20;
constexpr std::size_t FIXED_HOST_USER_TYPE_BYTES = 8;

// The name a host passes under, and the bandwidth pair of the list that names it.
struct HostListing {
  std::string name = STAFF_NAME;
  std::uint32_t down = 0;
  std::uint32_t up = 0;
};

// The free MAC list names a host by its MAC; otherwise the fixed-pass host list by its address, with
// that row's bandwidth. A host in neither list is staff.
HostListing ListingOf(const FreeMacList& freeMacs, const CFixedHostList& fixedHosts, std::uint32_t address,
                      std::span<const std::uint8_t, 7> hostEntry) {
  HostListing listing;
  // A host whose MAC the driver has not learnt (all zero) matches no free MAC entry.
  const bool macKnown = std::any_of(hostEntry.begin(), hostEntry.begin() + 6, [](std::uint8_t b) { return b != 0; });
  const auto& macs = freeMacs.macs;
  const auto freeMac = macKnown ? std::find(macs.begin(), macs.end(), MacText(hostEntry.data())) : macs.end();
  if (freeMac != macs.end()) {
    const auto i = static_cast<std::size_t>(freeMac - macs.begin());
    if (i < freeMacs.names.size()) listing.name = freeMacs.names[i];
  } else if (const auto fixed = fixedHosts.Find(address)) {
    if (!fixed->name.empty()) listing.name = fixed->name;
    listing.down = fixed->down;
    listing.up = fixed->up;
  }
  return listing;
}

}  // namespace

int CQorMonitorView::AdmitFixedHost(std::uint32_t address, std::span<const std::uint8_t, 7> hostEntry) {
  // 0 is the key of a free slot and broadcast is no host: the driver's table must not give either one
  // a session.
  if (address == 0 || address == 0xFFFFFFFFu) return 0;
  // The refresh asks only for hosts without a session; a second session of one address would break
  // the table's one key per address.
  if (A2AddressIsOnline(address)) return 0;
  if (!A1ListHasRoom()) return 0;

  const HostListing listing = ListingOf(freeMacs_, fixedHosts_, address, hostEntry);
  const std::string& name = listing.name;
  const std::string addressText = AddressText(address);

  auto record = std::make_unique<CSessionRecord>();
  const std::string loginTimeText = A7StampLoginTime(*record);
  record->fixedHost = 1;
  record->recorded = 0;
  record->address = address;
  record->addressText = addressText;
  record->loginName = name;
  record->userId = name;
  record->userType = FIXED_HOST_TYPE;
  std::string rowUserId = STAFF_NAME;
  std::string rowUserType = FIXED_HOST_TYPE;
  if (name != STAFF_NAME && databaseConnected_ != 0) {
    std::string userId;
    std::string userType;
    if (store_.GetUserIdAndType(name, userId, userType) == 1) {
      record->userId = rowUserId = Utf8CutToGbkBytes(userId, FIXED_HOST_USER_ID_BYTES);
      record->userType = rowUserType = Utf8CutToGbkBytes(userType, FIXED_HOST_USER_TYPE_BYTES);
      record->recorded = 1;
    }
  }
  if (databaseConnected_ != 0) store_.InsertLogin(addressText, rowUserId, rowUserType, 0, 0, loginTimeText);

  CSessionRecord* session = A10A11EnterSession(std::move(record), loginTimeText);
  if (session == nullptr) return 0;
  if (basic_.accessRules != 0 && session->recorded != 0) {
    SendAccessControlToDriver(session->userId, session->loginName, session->addressText);
  }
  LimitFixedHost(*session, listing.down, listing.up);
  A16ShowCount();
  return 1;
}

void CQorMonitorView::LimitFixedHost(CSessionRecord& session, std::uint32_t listDown, std::uint32_t listUp) {
  if (basic_.bandwidthManagement != 0) {
    // An account's host takes the account's pair; any other the pair of the list that names it.
    std::uint32_t down = listDown;
    std::uint32_t up = listUp;
    if (session.recorded != 0) {
      down = 0;
      up = 0;
      if (databaseConnected_ == 0 || store_.GetUserBandwidth(session.userId, session.loginName, down, up) != 1) {
        down = up = 0;
      }
    }
    if (down > 0 || up > 0) {
      session.bandwidth = down;
      Dll().DLL_FUNC_54(driver_, session.address, down, up, 0);
    }
  }
  if (basic_.mode == 0 && databaseConnected_ != 0) {
    std::int32_t limit = 0;
    if (store_.GetUserSocket(session.userId, session.loginName, limit) == 1 && limit >= 1) {
      // Only the connection limit: the driver keeps a stored value wherever this call holds 0.
      Dll().DLL_FUNC_54(driver_, session.address, 0, 0, static_cast<std::uint32_t>(limit));
    }
  }
}

}  // namespace qor
