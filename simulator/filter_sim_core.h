#pragma once
// The stand-in filter driver's state and its answers: every device request of the driver library,
// the control commands of tests and the demo, fault injection and a JSON dump. Thread-safe: one
// mutex guards the whole state, so the server's thread and a test's thread may call it together.

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dll/include/qormonitor32.h"

namespace qor::sim {

class CommandFields;
using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

// The answer to one device message.
struct DeviceAnswer {
  std::uint32_t result = 0;         // the device call's result
  std::uint32_t bytesReturned = 0;
  Bytes block;
  int delayMs = 0;                  // send it this long after the request
};

class FilterSimCore {
 public:
  FilterSimCore();
  ~FilterSimCore();
  FilterSimCore(const FilterSimCore&) = delete;
  FilterSimCore& operator=(const FilterSimCore&) = delete;

  // One message of the device socket as received; truncated when it did not fit the receive buffer.
  // Takes ownership of the descriptors that came with it (kept as the event, or closed at once).
  // Malformed messages get an error answer (result 0, no block); the connection stays usable.
  DeviceAnswer HandleDeviceMessage(std::span<const std::uint8_t> message, bool truncated, std::vector<int> descriptors);

  // One control command; the answer is {"ok":true,...} or {"ok":false,"error":...}, and a refused
  // command changes nothing.
  QJsonObject Control(const QJsonObject& command);
  // The same from JSON text; malformed JSON is refused.
  QJsonObject Control(std::string_view json);
  // The whole state, as the "dump" command answers it.
  QJsonObject Dump() const;

  // A datagram that the plug-and-play relay's listeners received (ports 1113 and 1114), with its source
  // (network byte order); the dump lists it under plugplay.received.
  void RecordRelayDatagram(std::uint16_t port, std::uint32_t source, std::uint16_t sourcePort,
                           std::span<const std::uint8_t> bytes);

  // Called (under the core's lock, on the caller's thread) by the "restart" command after the state
  // changed: the server then closes every device connection, as a driver loaded afresh would.
  void SetRestartHook(std::function<void()> hook);

  // Open device connections, as the server reports them (shown in the dump).
  void ConnectionOpened();
  void ConnectionClosed();

  // --- the PPPoE relay (filter_sim_pppoe.cpp) -------------------------------------------------------
  // A datagram the relay is to send to the console, from its port of that kind.
  struct PppoeDatagram {
    std::uint16_t sourcePort = 0;
    Bytes bytes;
  };
  // Turns the relay's commands on: everything goes to lanAddress (network byte order); wake is called
  // whenever a datagram is queued, so that the server sends it.
  void EnablePppoeRelay(std::uint32_t lanAddress, std::function<void()> wake);
  std::uint32_t PppoeLanAddress() const;
  // Takes the queued datagrams, oldest first.
  std::vector<PppoeDatagram> TakePppoeOutgoing();
  // A datagram of the console received on a relay port (1115 answers, 1116 terminates, 1118 probes).
  void PppoeReceived(std::uint16_t port, std::span<const std::uint8_t> bytes);

  // Largest message the device socket accepts: the header and the largest request block.
  static constexpr std::size_t MAX_MESSAGE = QOR_CHANNEL_REQUEST_HEADER + DRIVER_MAX_BLOCK_SIZE;

 private:
  struct Destination {
    std::uint32_t address = 0;
    std::array<std::uint8_t, 32> name{};
  };
  struct UrlEntry {
    std::uint32_t time = 0;
    std::string url;
  };
  // What the driver keeps per address: admission, limits and rules (fixed-pass hosts too), counters.
  struct Client {
    bool admitted = false;
    std::uint32_t down = 0, up = 0, extra = 0;
    bool hasLimits = false;
    std::uint32_t limitDown = 0, limitUp = 0, limitConnections = 0;
    int slot = -1;
    std::uint32_t bytesDown = 0, bytesUp = 0, totalBytes = 0;
    bool active = false;
    std::optional<Bytes> rules;
    std::vector<Destination> destinations;  // ascending by the stored u32, at most 1,024
    std::deque<UrlEntry> urlLog;
  };
  struct SlotEntry {
    std::uint32_t destination = 0;
    std::uint8_t protocol = 0;
    std::uint16_t port = 0;  // network byte order
  };
  struct Slot {
    std::uint32_t owner = 0;  // the admitted client holding the slot
    std::array<SlotEntry, 4> recent{};  // most recent first
  };
  struct Translation {
    std::uint32_t translated = 0, gateway = 0;
    Mac mac{};
    bool active = false;
  };
  struct UpnpMapping {
    std::uint32_t remoteHost = 0, internalClient = 0;
    std::uint16_t internalPort = 0;
  };
  // A plug-and-play datagram received by the relay or sent by pnp-notice.
  struct RelayDatagram {
    std::uint32_t address = 0;  // the source of a received one, the destination of a sent one
    std::uint16_t port = 0;     // the source port of a received one, the destination port of a sent one
    std::uint16_t listener = 0; // the relay port that received it (0 for a sent one)
    Bytes bytes;
  };
  enum class FaultMode { Status0, Error, Patch, Delay, Garbage };
  struct Fault {
    std::uint32_t code = IOCTL_DRIVER_REQUEST;
    std::optional<int> group, direction, control;
    FaultMode mode = FaultMode::Error;
    std::uint32_t offset = 0, value = 0;
    int ms = 0;
    std::optional<std::uint64_t> remaining;  // none: until cleared
  };
  struct State {
    bool running = false;
    int eventFd = -1;
    std::uint32_t total = 0;
    std::uint64_t blockedCount = 0, blockedBytes = 0;
    std::map<std::uint32_t, Client> clients;
    std::map<std::uint32_t, std::optional<Mac>> hosts;  // declared hosts and their MACs
    std::vector<Slot> sessionSlots = std::vector<Slot>(DRIVER_TABLE_ROWS);
    std::vector<Mac> freeMacs, forbiddenMacs;  // as sent
    std::vector<std::uint32_t> fixedHosts, defaultSites;
    std::set<Mac> freeSet, forbiddenSet;  // the same lists for look-ups
    std::set<std::uint32_t> fixedSet;
    std::vector<std::uint16_t> defaultPorts;  // as sent: network byte order
    std::optional<Bytes> firewallLan, firewallWan, portMappings;
    std::string urlExtensions;  // the group-32 text, "jpg|gif|"
    std::optional<Bytes> config, wan;
    std::map<std::uint32_t, Translation> translations;
    std::vector<std::uint32_t> gateways;
    std::set<std::uint32_t> answeringGateways;  // devices that answer on the LAN (pnp-gateway)
    std::deque<RelayDatagram> relayReceived, noticesSent;
    std::map<std::pair<std::uint16_t, std::uint32_t>, UpnpMapping> upnp;
    std::map<int, Bytes> blocks;  // groups without a model: the last block set
    std::deque<std::pair<std::uint8_t, std::uint32_t>> events;
    std::uint64_t eventsDropped = 0;
    std::uint64_t framesWritten = 0;
    std::deque<Bytes> lastFrames, queuedFrames;
    std::optional<std::uint32_t> packetFilter;
    std::uint64_t resets = 0;
    Bytes adapterAnswer;
    std::map<std::string, std::uint64_t> calls;
    std::map<std::string, Bytes> lastBlocks;
    std::vector<Fault> faults;
  };

  // --- device requests (filter_sim_core.cpp, filter_sim_groups.cpp) ---
  DeviceAnswer HandleRequest(std::span<const std::uint8_t> block, std::vector<int>& descriptors);
  DeviceAnswer HandleOtherCode(std::uint32_t code, std::uint32_t length, std::span<const std::uint8_t> block);
  std::optional<Fault> TakeFault(std::uint32_t code, int group, int direction, int control);
  bool CarryOut(int group, int direction, Bytes& block, std::vector<int>& descriptors);
  bool Group0(Bytes& b, std::vector<int>& descriptors);
  bool AdmitClient(Bytes& b);
  bool StartFiltering(Bytes& b, std::vector<int>& descriptors);
  bool HostTable(Bytes& b);
  bool ActivityTable(Bytes& b);
  bool SlotTable(Bytes& b) const;
  bool EventFetch(Bytes& b);
  bool Translations(int direction, Bytes& b);
  bool TranslationList(Bytes& b);
  bool GatewayEntries(int direction, Bytes& b);
  bool Limits(int direction, Bytes& b);
  bool Rules(int direction, Bytes& b);
  bool Destinations(Bytes& b) const;
  bool UrlLogFetch(Bytes& b);
  bool UpnpMappings(int direction, Bytes& b);
  bool ListGroup(int group, int direction, Bytes& b);
  bool StoredBlock(int group, int direction, Bytes& b);

  // --- model ---
  // The simulator keeps at most this many addresses with state, and as many declared hosts.
  static constexpr std::size_t ADDRESSES_MAX = 8192;
  bool RoomFor(std::uint32_t address) const {
    return s_.clients.count(address) != 0 || s_.clients.size() < ADDRESSES_MAX;
  }
  bool Passed(std::uint32_t address) const;
  // A host the tables list: its address, its client state (null when none) and its MAC (null when
  // unknown), in ascending order of the address word, at most 2048.
  struct Listed {
    std::uint32_t address;
    Client* client;
    const Mac* mac;
  };
  std::vector<Listed> ListedHosts();
  void ForgetClient(std::uint32_t address);
  void QueueEvent(std::uint8_t type, std::uint32_t value);
  void SignalEvent() const;
  void DrainEvent() const;
  bool Traffic(std::uint32_t address, std::uint32_t down, std::uint32_t up);
  bool AppendUrl(std::uint32_t address, std::uint32_t time, const std::string& url);

  // --- control commands (filter_sim_control.cpp) and the dump (filter_sim_dump.cpp) ---
  QJsonObject Command(const QJsonObject& c);
  QJsonObject CmdHost(const QJsonObject& c);
  QJsonObject CmdTraffic(const QJsonObject& c);
  QJsonObject CmdVisit(const QJsonObject& c);
  QJsonObject CmdUrl(const QJsonObject& c);
  QJsonObject CmdEvent(const QJsonObject& c);
  QJsonObject CmdFrame(const QJsonObject& c);
  QJsonObject CmdAdapters(const QJsonObject& c);
  QJsonObject CmdFail(const QJsonObject& c);
  QJsonObject CmdRestart(const QJsonObject& c);
  static void ReadFaultMode(CommandFields& f, bool request, Fault& fault);
  QJsonObject CmdLast(const QJsonObject& c) const;
  // Plug-and-play (filter_sim_plugplay.cpp).
  QJsonObject CmdPnpGateway(const QJsonObject& c);
  QJsonObject CmdPnpNotice(const QJsonObject& c);
  QJsonObject DumpPlugPlay() const;
  QJsonArray DumpGateways() const;
  QJsonObject DumpLocked() const;
  QJsonArray DumpClients() const;
  QJsonObject DumpLists() const;
  QJsonObject DumpRecords() const;
  QJsonArray DumpFaults() const;
  void ResetState();

  // The PPPoE relay: off unless enabled; what it queued and what it received, with times.
  struct PppoeRelay {
    std::uint32_t lanAddress = 0;
    std::function<void()> wake;
    std::deque<PppoeDatagram> outgoing;
    std::set<std::uint32_t> answerProbes;
    QJsonArray log;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };
  QJsonObject CmdPppoe(const std::string& cmd, const QJsonObject& c);
  QJsonArray DumpPppoe() const;
  void QueuePppoe(std::uint16_t sourcePort, Bytes bytes);
  PppoeRelay pppoe_;

  mutable std::mutex mutex_;
  State s_;
  std::function<void()> restartHook_;
  int connections_ = 0;
};

}  // namespace qor::sim
