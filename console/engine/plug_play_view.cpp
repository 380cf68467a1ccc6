// The view's part of the ARP-probe and plug-and-play service: the datagrams of the 11113 socket, the
// pending gateways of timer 4, the idle sweep of timer 3, plugplay.txt and its dialog.
#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <cstring>

#include "console/dhcp/dhcp_server.h"
#include "console/engine/dialog_runner.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"

namespace qor {
namespace {

// A burst of datagrams is served a slice at a time, so the loop's other work goes on.
constexpr int PLUGPLAY_READS_PER_ACTIVATION = 64;
// Nothing the driver sends here is longer; a longer datagram is cut and then ignored for its length.
constexpr qint64 PLUGPLAY_DATAGRAM_MAX = 1024;
constexpr int PLUGPLAY_TIMER_MS = 60000;
constexpr int PLUGPLAY_SETTLE_MS = 1000;
// A host's gateway has this long to answer on the LAN before the host gets a translation.
constexpr std::uint64_t PLUGPLAY_ANSWER_WAIT_MS = 2000;
// A translated host without a session and without traffic for more rounds than this is dropped.
constexpr std::uint32_t PLUGPLAY_IDLE_ROUNDS_MAX = 10;
constexpr const char* PLUGPLAY_NOT_SAVED_TEXT = "无法保存即插即用设置文件plugplay.txt，修改只在本次运行中有效!";

std::uint32_t LoadWord(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);  // addresses stay in network order, as they travel
  return v;
}

// Clears the flag when the scope ends, however it ends.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// --- the socket ----------------------------------------------------------------------------------

void CQorMonitorView::OnPlugPlayDatagrams() {
  for (int i = 0; i < PLUGPLAY_READS_PER_ACTIVATION; ++i) {
    if (!PlugPlayReceive()) break;
  }
}

bool CQorMonitorView::PlugPlayReceive() {
  if (plugPlaySocket_ == nullptr || !plugPlaySocket_->hasPendingDatagrams()) return false;
  std::array<std::uint8_t, PLUGPLAY_DATAGRAM_MAX> buffer{};
  QHostAddress sender;
  const qint64 n = plugPlaySocket_->readDatagram(reinterpret_cast<char*>(buffer.data()), PLUGPLAY_DATAGRAM_MAX, &sender);
  if (n < 0) return false;
  if (n != static_cast<qint64>(PLUGPLAY_NOTICE_BYTES)) return true;
  // Only the driver's relay on this server speaks here: it sends from the LAN address, which the
  // kernel never accepts as the source of a packet from the wire. Anyone else could make the console
  // install translations for hosts of its choosing.
  bool v4 = false;
  const quint32 from = sender.toIPv4Address(&v4);
  if (!v4 || from != NetToHost32(PlugPlayLanAddress())) return true;
  MacAddress mac{};
  std::memcpy(mac.data(), buffer.data() + 8, mac.size());
  HandlePlugPlayNotice(LoadWord(buffer.data()), LoadWord(buffer.data() + 4), mac);
  return true;
}

void CQorMonitorView::SendPlugPlayDatagram(const std::uint8_t* bytes, std::size_t size, std::uint16_t port) {
  if (plugPlaySocket_ == nullptr) return;
  plugPlaySocket_->writeDatagram(reinterpret_cast<const char*>(bytes), static_cast<qint64>(size),
                                 QHostAddress::Broadcast, port);
}

void CQorMonitorView::SendPlugPlayEcho(std::uint32_t host, std::uint32_t gateway, const MacAddress& mac) {
  std::uint8_t echo[PLUGPLAY_NOTICE_BYTES];
  std::memcpy(echo, &host, 4);
  std::memcpy(echo + 4, &gateway, 4);
  std::memcpy(echo + 8, mac.data(), mac.size());
  SendPlugPlayDatagram(echo, sizeof echo, PLUGPLAY_ECHO_PORT);
}

std::uint32_t CQorMonitorView::PlugPlayLanAddress() const {
  if (run_ != nullptr) return run_->lanAddress;
  return ParseAddress(basic_.lanAddress).value_or(0);
}


// --- notices and the pending table ---------------------------------------------------------------

void CQorMonitorView::HandlePlugPlayNotice(std::uint32_t host, std::uint32_t gateway, const MacAddress& mac) {
  if (billingRunning_ == 0) return;
  switch (ClassifyPlugPlayNotice(host, gateway, PlugPlayLanAddress(), Dhcp().Segment(), plugPlay_)) {
    case PlugPlayAction::Echo:
      SendPlugPlayEcho(host, gateway, mac);
      break;
    case PlugPlayAction::Add:
      AddPlugPlayHost(host, gateway, mac);
      break;
    case PlugPlayAction::Ignore:
      break;
  }
}

int CQorMonitorView::AddPlugPlayHost(std::uint32_t host, std::uint32_t gateway, const MacAddress& mac) {
  PlugPlayPending* free = nullptr;
  for (auto& e : plugPlay_.Pending()) {
    if (e.host == host && e.gateway == gateway) return 0;
    if (free == nullptr && !e.Used()) free = &e;
  }
  if (free == nullptr) return 0;
  // The driver watches for the gateway's answers on the LAN from now on.
  if (driver_ != nullptr) Dll().DLL_FUNC_51(driver_, gateway);
  *free = PlugPlayPending{host, gateway, clock_.MonotonicMs(), mac};
  if (!TimerActive(TIMER_PLUGPLAY_SETTLE)) SetViewTimer(TIMER_PLUGPLAY_SETTLE, PLUGPLAY_SETTLE_MS);
  if (plugPlaySocket_ == nullptr) return 0;
  SendPlugPlayDatagram(reinterpret_cast<const std::uint8_t*>(&gateway), 4, PLUGPLAY_GATEWAY_NOTICE_PORT);
  return 1;
}

const PlugPlayHost* CQorMonitorView::FindPlugPlayHostByTranslated(std::uint32_t address) const {
  return plugPlay_.FindByTranslated(address);
}

void CQorMonitorView::ResetPlugPlayLists() {
  plugPlay_.Clear();
  plugPlayDriverFailing_ = false;  // a new run tells its first failure again
}

void CQorMonitorView::StartPlugPlayAfresh() {
  ResetPlugPlayLists();
  SetViewTimer(TIMER_PLUGPLAY, PLUGPLAY_TIMER_MS);
}

void CQorMonitorView::ResumePlugPlayTimer() {
  // A failed list read stopped it during the driver's outage; the hosts would never go idle again.
  if (!TimerActive(TIMER_PLUGPLAY)) SetViewTimer(TIMER_PLUGPLAY, PLUGPLAY_TIMER_MS);
}

void CQorMonitorView::NotifyPlugPlayDriverFailure() {
  // One notice per streak: the handlers run because the network sent something, so a run of failures
  // must not pile boxes up.
  if (plugPlayDriverFailing_) return;
  plugPlayDriverFailing_ = true;
  notifier_.Notify(PLUGPLAY_DRIVER_FAILURE_TEXT);
}

void CQorMonitorView::PlugPlayTimer4() {
  if (plugPlayTimerBusy_) return;
  BusyScope busy(plugPlayTimerBusy_);
  std::array<std::uint8_t, 40> entries{};
  std::array<std::uint32_t, 3> words{};
  const bool read =
      driver_ != nullptr && Dll().DLL_FUNC_53(driver_, entries.data(), &words[0], &words[1], &words[2]) != 0;
  if (read) {
    const auto gateways = DecodeGatewayEntries(entries, words);
    const std::uint64_t now = clock_.MonotonicMs();
    auto& pending = plugPlay_.Pending();
    for (auto& entry : pending) {
      if (entry.host == 0 || entry.gateway == 0) continue;
      const std::uint32_t gateway = entry.gateway;
      if (GatewayAnswered(gateways, gateway)) {
        // A real gateway answers for the host: it needs no translation.
        Dll().DLL_FUNC_52(driver_, gateway);
        for (auto& other : pending) {
          if (other.gateway == gateway) other = PlugPlayPending{};
        }
        continue;
      }
      if (now - entry.addedMs < PLUGPLAY_ANSWER_WAIT_MS) continue;
      Dll().DLL_FUNC_52(driver_, gateway);
      for (auto& other : pending) {
        if (other.gateway != gateway || !other.Used()) continue;
        if (plugPlay_.FindHost(other.host) == nullptr && !plugPlay_.HostsFull()) {
          std::uint32_t translated = 0;
          if (Dll().DLL_FUNC_44(driver_, other.host, gateway, &translated, other.mac.data()) != 0 && translated != 0) {
            plugPlay_.AddHost({other.host, gateway, translated});
            plugPlayDriverFailing_ = false;
          } else {
            NotifyPlugPlayDriverFailure();
          }
          SendPlugPlayEcho(other.host, gateway, other.mac);
        }
        other = PlugPlayPending{};
      }
    }
  }
  if (!plugPlay_.AnyPending()) KillViewTimer(TIMER_PLUGPLAY_SETTLE);
}

void CQorMonitorView::PlugPlayTimer3() {
  if (plugPlayTimerBusy_) return;
  BusyScope busy(plugPlayTimerBusy_);
  std::int32_t count = 0;
  std::array<std::uint32_t, PlugPlayTables::HOSTS_MAX> hosts{};
  std::array<std::uint32_t, PlugPlayTables::HOSTS_MAX> translated{};
  std::array<std::uint8_t, PlugPlayTables::HOSTS_MAX> active{};
  if (driver_ == nullptr ||
      Dll().DLL_FUNC_46(driver_, &count, hosts.data(), translated.data(), active.data()) == 0) {
    KillViewTimer(TIMER_PLUGPLAY);
    NotifyPlugPlayDriverFailure();
    return;
  }
  plugPlayDriverFailing_ = false;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), hosts.size());
  auto& idle = plugPlay_.Idle();
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = idle.find(hosts[i]);
    if (it == idle.end()) {
      idle[hosts[i]] = 0;
    } else if (IsOnline(translated[i]) || active[i] != 0) {
      it->second = 0;
    } else if (++it->second > PLUGPLAY_IDLE_ROUNDS_MAX) {
      idle.erase(it);
      plugPlay_.RemoveHost(hosts[i]);
      Dll().DLL_FUNC_45(driver_, hosts[i]);
    }
  }
}

// --- settings --------------------------------------------------------------------------------------

void CQorMonitorView::LoadPlugPlayConfig() {
  plugPlaySettings_ = ReadPlugPlayConfig(programFolder_ + PLUGPLAY_CONFIG_FILE_NAME);
}

bool CQorMonitorView::SavePlugPlayConfig() {
  if (WritePlugPlayConfig(programFolder_ + PLUGPLAY_CONFIG_FILE_NAME, plugPlaySettings_)) return true;
  notifier_.Notify(PLUGPLAY_NOT_SAVED_TEXT);
  return false;
}

void CQorMonitorView::OnPlugPlaySettings() {
  if (dialogs_ == nullptr || consoleLocked_ != 0) return;
  PlugPlaySettingsDialogValues values;
  values.billingRunning = billingRunning_ != 0;
  values.bridgeMode = basic_.mode != 0;
  values.dnsForwarding = plugPlaySettings_.dnsForwarding != 0;
  values.dnsServer = plugPlaySettings_.dnsServer;
  if (!dialogs_->RunPlugPlaySettings(values)) return;
  plugPlaySettings_.dnsForwarding = values.dnsForwarding ? 1 : 0;
  plugPlaySettings_.dnsServer = values.dnsForwarding ? std::string() : values.dnsServer;
  SavePlugPlayConfig();
}

}  // namespace qor
