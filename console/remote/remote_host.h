#pragma once
// How the remote-management service reaches the session engine and the server's adapters. The engine's
// view implements IRemoteHost; the shell gives the view an IServerAddressChanger.

#include <cstdint>
#include <string>

#include "console/common/basic_config.h"
#include "console/common/remote_protocol.h"

namespace qor {

// The 7 lines of the adapter command, as received (UTF-8).
struct RemoteNicRequest {
  std::string lanAddress;   // empty: the LAN adapter stays as it is
  std::string lanMask;
  std::string lanRouter;
  std::string wanAddress;   // empty: the WAN adapter stays as it is
  std::string wanMask;
  std::string wanGateway;
  bool wanDhcp = false;     // line 7 begins with "1"
  bool operator==(const RemoteNicRequest&) const = default;
  bool ChangesLan() const { return !lanAddress.empty(); }
  bool ChangesWan() const { return !wanAddress.empty() || wanDhcp; }
};

// The values of an adapter request, before anything stops: it must change at least one adapter; every
// non-empty line is a strict dotted IPv4 address; a LAN change has a contiguous mask, an address that
// is a usable host of its segment (neither its network nor its broadcast address) and a router, when
// given, that is a usable host of the same segment; a WAN change either asks for DHCP with no
// address, mask or gateway beside it, or has a mask, address and gateway under the same rules.
// RemoteDrop::None when the values pass.
RemoteDrop CheckNicRequest(const RemoteNicRequest& request);

// Changes the server's LAN and WAN addresses for the adapter command, after billing has stopped.
class IServerAddressChanger {
 public:
  virtual ~IServerAddressChanger() = default;
  // Whether the request may go ahead, asked before anything stops: every check that can refuse the
  // change (its values by CheckNicRequest, the adapters it changes present, the adapter settings and
  // every file it writes changeable). RemoteDrop::None when it may; otherwise the reason, with failure
  // naming the part and why when the request's values passed (empty when nothing is known).
  virtual RemoteDrop CheckAddresses(const RemoteNicRequest& request, std::string& failure) const = 0;
  // Applies the LAN part when the request changes the LAN and the WAN part when it changes the WAN,
  // all or nothing. False when the change failed, with failure naming the part and why: every file is
  // then as before, and the computer must not restart.
  virtual bool ChangeAddresses(const RemoteNicRequest& request, std::string& failure) = 0;
};

class IRemoteHost {
 public:
  virtual ~IRemoteHost() = default;
  virtual const BasicConfig& Basic() const = 0;
  virtual bool DriverOpen() const = 0;
  virtual bool BillingRunning() const = 0;
  // Starts (non-zero) or stops billing under its own guard; a stop also stops this service.
  virtual void StartStopBilling(int start) = 0;
  // Stops billing recording every session, whatever the driver says; also stops this service.
  virtual void StopBillingAtShutdown() = 0;
  virtual void SendFreeMacsToDriver() = 0;
  // Ends the session of an address (network byte order); nothing when it is not online.
  virtual void EndSession(std::uint32_t address) = 0;
  // The status line's total-rate text.
  virtual const std::string& TotalRateText() const = 0;
  virtual const std::string& ProgramFolderPath() const = 0;
  // The online list in display order: its rows and their 8 column texts (UTF-8).
  virtual int RemoteRowCount() const = 0;
  virtual std::string RemoteRowText(int row, int column) const = 0;
  // Stores lines 1 to 11 in memory (nothing is written to config.txt); the values have passed
  // CheckBasicSettings.
  virtual void ApplyRemoteBasicSettings(const RemoteBasicSettings& settings) = 0;
  // The adapter command's check before anything stops (IServerAddressChanger::CheckAddresses); a
  // console without an address changer refuses every request.
  virtual RemoteDrop CheckServerAddresses(const RemoteNicRequest& request, std::string& failure) const = 0;
  // The adapter command once billing and this service have stopped: the addresses change, then the
  // computer restarts. False when the change failed, with failure saying which part and why (empty
  // when nothing is known).
  virtual bool ChangeServerAddresses(const RemoteNicRequest& request, std::string& failure) = 0;
  virtual void RestartComputer() = 0;
};

}  // namespace qor
