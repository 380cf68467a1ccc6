#pragma once
// The console's UPnP Internet Gateway Device on its LAN address: programs on logged-in client
// computers find it by SSDP and ask it over SOAP to forward WAN ports to them. It keeps the mapping
// table, the clients the session engine admitted and the ports the console's own service mappings
// reserve; every mapping it accepts goes to the filter driver through IUpnpHost, and every mapping
// it forgets is taken back from the driver first, so no forward outlives what the console knows.

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/common/clock.h"
#include "console/upnp/upnp_gateway_link.h"
#include "console/upnp/upnp_host.h"
#include "console/upnp/upnp_http.h"

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace qor {

inline constexpr std::size_t UPNP_MAX_MAPPINGS = 5000;
inline constexpr int UPNP_MAX_MAPPINGS_PER_CLIENT = 20;
inline constexpr std::int64_t UPNP_CLIENT_LINGER_SECONDS = 600;
inline constexpr int UPNP_TIMER_MS = 2000;
// The documents are read up to this many bytes; the icon up to UPNP_ICON_LIMIT.
inline constexpr std::size_t UPNP_DOCUMENT_LIMIT = 8191;
inline constexpr std::size_t UPNP_ICON_LIMIT = 1023;

// One forwarded port. Times are monotonic seconds (never shown, so a clock stepped back changes no
// lease).
struct UpnpPortMapping {
  std::uint32_t remoteHost = 0;  // network byte order; 0 = any
  std::uint32_t externalPort = 0;
  std::uint32_t protocol = 0;  // 1 TCP, 0 UDP
  std::uint32_t internalPort = 0;
  std::uint32_t internalClient = 0;  // network byte order; the client that added the row
  std::string description;           // at most 100 bytes, lowercased, no blanks, valid UTF-8
  std::int32_t leaseDuration = 0;    // seconds; 0 or less never expires
  std::int64_t startTime = 0;        // added or last renewed
};

// One address the session engine admitted.
struct UpnpClient {
  std::uint32_t address = 0;  // network byte order
  int mappingCount = 0;       // rows it added that are not removed yet; at most 20
  bool offline = false;       // its session ended; it lingers with every right until the linger ends
  std::int64_t logoutTime = 0;  // monotonic seconds of the logout while offline
};

class CUpnpGatewayWnd : public QObject, public IUpnpGatewayLink {
  Q_OBJECT
 public:
  // host answers the driver calls and the adapter list; clock gives every time. Neither is owned.
  CUpnpGatewayWnd(IUpnpHost& host, IClock& clock, QObject* parent = nullptr);
  // Closes whatever is still open without calling the host: by then the driver may be gone.
  ~CUpnpGatewayWnd() override;

  // Console start-up: names the object "QorMonitorUpnpWindow"; no socket yet. Returns 1.
  int Create();
  // Every billing start in gateway mode with UPnP on (folder ends with "/"; lanText dotted; wanText
  // dotted or empty). A running device first takes its mappings back from the driver and closes its
  // sockets, then the documents are read, the sockets opened and the 2000 ms timer started, with
  // every table empty. Nothing is reported: a LAN text that is not a dotted address, or a socket that
  // cannot be bound, leaves that side silent.
  void Start(const std::string& programFolder, const std::string& lanText, const std::string& wanText);
  // Takes the mappings back from the driver, then closes the connections, both SSDP sockets, the
  // listener and the timer and empties every table.
  void Stop();
  // Shut-down: Stop.
  void Destroy();
  // Asks the driver to drop every mapping (results ignored) and forgets the rows; the clients stay,
  // with no mappings. The shut-down calls it before the driver closes.
  void ReleaseDriverMappings();

  // IUpnpGatewayLink. Before the first Start nothing is kept.
  void AllowClient(std::uint32_t address) override;
  void MarkClientOffline(std::uint32_t address) override;
  // A port of the console's own service mappings, which clients may not map (duplicates kept).
  void AddReservedPort(std::uint32_t port);

  // The timer's tick: closes connections 5000 ms old, resumes accepting after a failed accept,
  // expires leases and removes clients 600 s after their logout, each mapping with its driver call.
  void OnUpnpTimer();
  // The WAN address becomes the first address of the first PPP adapter whose address does not begin
  // with "0"; unchanged when there is none or the adapters cannot be listed.
  void RefreshPppExternalIp();

  // The driver calls through the host; non-zero on success.
  int DriverAddPortMapping(std::uint32_t remoteHost, std::uint32_t externalPort, std::uint32_t protocol,
                           std::uint32_t internalClient, std::uint32_t internalPort);
  int DriverDeletePortMapping(std::uint32_t externalPort, std::uint32_t protocol);
  // The operator's stop of a mapping: the driver's removal decides. On success the first row with the
  // port and protocol (if one is left) goes with its client's count; true. False when the driver
  // refused; the table stays.
  bool StopMapping(std::uint32_t externalPort, std::uint32_t protocol);

  // A whole request as received (lowercased) from peerText: not done yet, done without an answer, or
  // done with the answer to send. Acts on the tables and the driver; touches no socket.
  HttpOutcome HandleHttpRequest(const std::string& request, const std::string& peerText);

  // A client in the table that is online or within its 600 s after logout.
  bool ClientAdmitted(std::uint32_t address) const;
  // The datagram gate over the device's own state (see SsdpDatagramCounts).
  bool SsdpDatagramCountsFrom(int socket, unsigned arrivalIndex, std::uint32_t sender) const;
  // Drains at most 64 datagrams of an SSDP socket, answering the searches that count.
  void OnSsdpReadable(int socket);

  // State, for the status dialog and tests.
  const std::vector<UpnpPortMapping>& Mappings() const { return mappings_; }
  const std::vector<UpnpClient>& Clients() const { return clients_; }
  const std::vector<std::uint32_t>& ReservedPorts() const { return reserved_; }
  const std::string& LanText() const { return lanText_; }
  const std::string& WanText() const { return wanText_; }
  const std::string& DeviceDescription() const { return deviceDoc_; }
  const std::string& ServiceDescription() const { return serviceDoc_; }
  bool Started() const { return started_; }
  bool Listening() const;
  int SsdpSocket() const { return ssdpSocket_; }
  int GroupSocket() const { return groupSocket_; }
  unsigned LanInterfaceIndex() const { return lanIndex_; }
  int ConnectionCount() const { return static_cast<int>(connections_.size()); }
  int ConnectionCountOf(std::uint32_t peer) const;

 private:
  UpnpClient* FindClient(std::uint32_t address);
  const UpnpClient* FindClient(std::uint32_t address) const;
  void LowerCount(std::uint32_t address);
  std::int64_t NowSeconds() const;
  void CloseSockets();
  void OpenSsdpSockets();
  void OpenListener();

  // Connections (upnp_http.cpp).
  void OnHttpAccept();
  void OnHttpRead(QTcpSocket* socket);
  void CloseHttpConnection(QTcpSocket* socket);
  void ExpireHttpConnections();
  void FinishConnection(QTcpSocket* socket, const HttpOutcome& outcome);
  UpnpHttpConnection* FindConnection(QTcpSocket* socket);
  QByteArray HandlePost(const std::string& text, std::size_t blankLine, const std::string& peerText, bool& silent);

  // The actions (upnp_soap.cpp): text is the whole request, pos its action element.
  QByteArray SoapAddPortMapping(std::string_view text, std::size_t pos, const std::string& peer);
  QByteArray SoapDeletePortMapping(std::string_view text, std::size_t pos, const std::string& peer);
  QByteArray SoapGetSpecificPortMappingEntry(std::string_view text, std::size_t pos, const std::string& peer);
  QByteArray SoapGetExternalIPAddress(std::string_view text, std::size_t pos, const std::string& peer);
  QByteArray SoapGetStatusInfo(std::string_view text, std::size_t pos, const std::string& peer);
  QByteArray SoapGetConnectionTypeInfo(std::string_view text, std::size_t pos, const std::string& peer);
  // The steps every action begins with: the action's scope (400) and the requester (403). Nothing
  // and the failure answer in `failure` when a step fails.
  std::optional<std::string_view> ActionScope(std::string_view text, std::size_t pos, std::string_view name,
                                               const std::string& peer, QByteArray& failure) const;

  IUpnpHost& host_;
  IClock& clock_;
  std::string programFolder_;
  std::string lanText_;
  std::string wanText_;
  std::uint32_t lanAddress_ = 0;  // network byte order; 0 when the LAN text is not an address
  unsigned lanIndex_ = 0;         // the LAN interface; 0 when none was found
  int ssdpSocket_ = -1;           // LAN:1900; every answer leaves from it
  int groupSocket_ = -1;          // 239.255.255.250:1900 joined on the LAN interface
  std::unique_ptr<QSocketNotifier> ssdpNotifier_;
  std::unique_ptr<QSocketNotifier> groupNotifier_;
  std::unique_ptr<QTcpServer> listener_;
  QTimer timer_;
  std::vector<UpnpHttpConnection> connections_;
  std::vector<UpnpPortMapping> mappings_;
  std::vector<UpnpClient> clients_;
  std::vector<std::uint32_t> reserved_;
  std::string deviceDoc_;
  std::string serviceDoc_;
  std::string icon_;  // read at Start, never served
  bool started_ = false;
};

}  // namespace qor
