#pragma once
// The console's DHCP server for the LAN. Computers of the fixed table get a stable address in the
// internal segment (a /24 of the LAN); every other MAC gets an address in a /28 of its own, with the
// first host of that /28 as router, so that guests cannot reach each other directly. It runs while
// billing runs with client segment isolation on.
//
// The socket is bound to 0.0.0.0:67 on the LAN interface only (CDeviceUdpSocket): a socket bound to
// the LAN address would never see the broadcasts that clients send from 0.0.0.0.

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dhcp/dhcp_settings.h"
#include "console/dhcp/dhcp_tables.h"

class QSocketNotifier;

namespace qor {

class IClock;
class CDeviceUdpSocket;

inline constexpr std::uint16_t DHCP_SERVER_PORT = 67;
inline constexpr int DHCP_TIMER1_MS = 10000;
inline constexpr int DHCP_TIMER2_MS = 60000;
// The operator's messages.
inline constexpr char DHCP_START_FAILED_TEXT[] = "启动DHCP服务异常！";
inline constexpr char DHCP_SAVE_FAILED_TEXT[] = "DHCP服务设置文件无法保存!";

class CDhcpServerWnd : public QObject {
  Q_OBJECT
 public:
  // Reads per socket activation at most; a flood costs this much and then the loop runs again.
  static constexpr int MAX_READS_PER_ACTIVATION = 64;

  // notice shows the operator a message (the view's notifier); it may be empty.
  CDhcpServerWnd(IClock& clock, std::function<void(const std::string&)> notice, QObject* parent = nullptr);
  ~CDhcpServerWnd() override;

  // Console start-up: stores the LAN address (network byte order), the router text of the basic
  // settings and the program folder (ending in '/'), names the object "QorFilterDHCPWindow" and reads
  // dhcpconfig.txt and fixmacip.txt. Returns 1.
  int Create(std::uint32_t lanAddress, const std::string& routerText, const std::string& programFolder);
  // Console shut-down: stops the server.
  void Destroy();
  // Billing start: a LAN address other than 0 replaces the stored one; the router text is taken as
  // given (empty = none, the LAN address is the router). Opens the socket on the LAN interface,
  // empties both lease tables and sets the timers: 1. When the socket cannot be set up the operator
  // is told and the result is 0; a socket that cannot be made at all gives 0 without a message.
  int Start(std::uint32_t lanAddress, const std::string& routerText);
  // Billing stop: the timers and the socket go; the tables stay.
  void Stop();
  bool Running() const;

  // Empties the internal lease table, forgets every remembered address and writes fixmacip.txt.
  void ResetLeases();
  // A new LAN address: segment 0, range 10 to 254, external lease 1 hour, no DNS server; dhcpconfig.txt
  // is written.
  void ResetForLanAddress(std::uint32_t lanAddress);
  // The settings dialog on copies; on OK the values are taken and both files written. A file that
  // cannot be written gives the notice; the values stay in memory.
  void Configure(bool billingRunning, const std::function<bool(DhcpSettingsValues&)>& runDialog);

  // One request of length bytes in packet (at least DHCP_REPLY_BYTES of room), from the sender's
  // address (network byte order) and port. Returns the reply's length (300), built in packet, or 0
  // when nothing is to be sent.
  std::size_t HandleRequest(std::uint32_t senderAddress, std::uint16_t senderPort, std::uint8_t* packet,
                            std::size_t length);
  // Both timers: removes the expired lease rows.
  void OnTimer();
  // The lease tables' time: seconds since 1970 as the wall clock read at the last start (or when the
  // server was made), carried on by the monotonic clock. Leases and offers so age by the time that
  // really passed: a step of the wall clock either way neither ends a lease early nor keeps one past
  // its time.
  std::int64_t LeaseNow() const;
  // A time of the lease tables as the wall clock names that moment now (for the operator).
  std::int64_t WallTimeOf(std::int64_t leaseTime) const;
  // The socket's readiness: handles up to MAX_READS_PER_ACTIVATION datagrams.
  void OnSocketActivated();

  // The files of the program folder. Loading a file that cannot be read keeps what is in memory;
  // saving returns false when the file could not be written (the old file stays intact).
  void LoadConfig();
  bool SaveConfig();
  void LoadFixedTable();
  bool SaveFixedTable();

  // --- state -------------------------------------------------------------------------------------
  // The internal segment: the third octet of the fixed clients' addresses (0-253).
  unsigned Segment() const { return state_.config.segment; }
  const DhcpServerConfig& Config() const { return state_.config; }
  std::uint32_t LanAddress() const { return state_.config.lanAddress; }
  const std::string& RouterText() const { return routerText_; }
  const DhcpFixedTable& FixedTable() const { return state_.fixed; }
  const DhcpLeaseTable& InternalLeases() const { return state_.internal; }
  const DhcpLeaseTable& ExternalLeases() const { return state_.external; }
  // The status dialog's stop: removes the lease row of the address; false when there was none.
  bool StopLease(bool internal, std::uint32_t address);
  // Tests and benchmarks: the source of the external draws (null: a new one seeded from the kernel),
  // and direct access to the state.
  void SetRandom(std::unique_ptr<IDhcpRandom> random);
  DhcpLeaseState& State() { return state_; }
  const std::string& ProgramFolderPath() const { return programFolder_; }

 private:
  void Notify(const std::string& text);
  void CloseSocket();
  // LeaseNow starts again from the wall clock; only while the tables hold no row.
  void AnchorLeaseTime();

  IClock& clock_;
  std::int64_t anchorWall_ = 0;     // the wall clock's seconds at the anchor
  std::uint64_t anchorMs_ = 0;      // the monotonic milliseconds at the anchor
  std::function<void(const std::string&)> notice_;
  std::string programFolder_;
  std::string routerText_;
  DhcpLeaseState state_;
  std::unique_ptr<IDhcpRandom> random_;
  std::unique_ptr<CDeviceUdpSocket> socket_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer timer1_;
  QTimer timer2_;
};

}  // namespace qor
