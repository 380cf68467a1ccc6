#pragma once
// The login client's adapter checks and ARP pinning. The checks choose the MAC sent with a login and
// refuse a login that a router shares; the pinning makes the ARP rows of the server, the default
// gateway and the DHCP server static after a login, so forged ARP replies cannot redirect the
// session, records the server's and gateway's rows in mac.dat once, and sets them back before every
// later login. Every routine fails silently: an unreadable adapter list or ARP table ends it without
// change; the messages belong to the login session.
//
// Writing the neighbour table needs CAP_NET_ADMIN; without it the rows stay dynamic, silently.

#include <cstdint>
#include <string>
#include <string_view>

#include "login-client/arp_pin_record.h"
#include "login-client/login_adapters.h"
#include "platform/neighbour_table.h"

namespace qor {

// An adapter's address can carry a login: none of its four octets is 255 and its first octet is
// neither 0, 127 nor 224. Network byte order.
bool IsUsableAddress(std::uint32_t address);

class CArpGuard {
 public:
  // adapters and table are not owned and must outlive the guard; mac.dat lives in programFolder
  // (which ends in "/").
  CArpGuard(ILoginAdapterSource& adapters, INeighbourTable& table, std::string programFolder);

  // The MAC, "%02x-%02x-%02x-%02x-%02x-%02x", of the first adapter with a usable address whose
  // gateway's first octet is none of 0, 127, 224 and 255; empty when none qualifies or the list
  // cannot be read.
  std::string GetAdapterMac();

  // The router test on the reply's ip1 text (where the server saw the request): 0 (pass) when an
  // adapter holds exactly that address, as its first or another of its addresses; 1 (refuse) when
  // none does, when ip1 is not a dotted address other than 0.0.0.0, or when the adapter list cannot
  // be read.
  int CheckBehindRouter(std::string_view ip1);

  // The single-adapter test: 1 (refuse) when more than one adapter has a first address outside
  // 0.0.0.0/8 and 127.0.0.0/8; 0 (pass) otherwise, also when the list cannot be read.
  int CheckSingleAdapter();

  // After a successful login: finds the pinned gateway and DHCP server (of the adapters with a
  // usable address, the last whose gateway, or DHCP server, shares the address's first two octets);
  // without a pinned gateway does nothing more. Otherwise makes the dynamic rows of serverAddress
  // (dotted text), the gateway and the DHCP server static (absent rows are not created, static ones
  // left alone), and when mac.dat did not exist creates it with the server's and gateway's rows, at
  // most two in table order; with no such row no file is created.
  void PinArpEntries(std::string_view serverAddress);

  // Before every login attempt: each dynamic or static row whose address is recorded in mac.dat
  // with another MAC is made static with the recorded MAC.
  void RestoreArpEntries();

  // At logout in anti-proxy mode: deletes every static row whose MAC bytes 1 to 5 are all 0x01
  // (byte 0 is not examined).
  void RemoveBlockedArpEntries();

  // The gateway and the DHCP server found by the last PinArpEntries; 0 when none. Network order.
  std::uint32_t PinnedGateway() const { return pinnedGateway_; }
  std::uint32_t PinnedDhcpServer() const { return pinnedDhcpServer_; }

  // The path of mac.dat.
  std::string MacDatPath() const { return programFolder_ + MAC_DAT_NAME; }

 private:
  ILoginAdapterSource& adapters_;
  INeighbourTable& table_;
  std::string programFolder_;
  std::uint32_t pinnedGateway_ = 0;
  std::uint32_t pinnedDhcpServer_ = 0;
};

}  // namespace qor
