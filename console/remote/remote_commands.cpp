// The remote console's queries and commands. Every command checks all its values before it acts: a
// command that fails a check changes nothing and gets the plain reply (the reply carries no status);
// a refused settings command is told to the operator at the console.
#include "console/remote/remote_server.h"

#include <QTcpSocket>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "platform/adapter_settings_store.h"

namespace qor {
namespace {

// A line of the adapter command that must be an address: empty, or a strict dotted IPv4 address.
bool EmptyOrAddress(const std::string& line) { return line.empty() || ParseAddress(line).has_value(); }

// Whether address (host byte order) is a host of the segment of base under mask: the segment's own
// network and broadcast addresses are not, and a segment without room for a host (/31, /32) has none.
bool HostOfSegment(std::uint32_t address, std::uint32_t base, std::uint32_t mask) {
  if ((address & mask) != (base & mask)) return false;
  const std::uint32_t host = address & ~mask;
  return host != 0 && host != ~mask;
}

// One adapter's address, mask and router or gateway (empty for none).
RemoteDrop CheckAdapterValues(const std::string& address, const std::string& mask, const std::string& gateway) {
  if (!IsContiguousMask(mask)) return RemoteDrop::BadMask;
  const std::uint32_t m = NetToHost32(*ParseAddress(mask));
  const std::uint32_t a = NetToHost32(*ParseAddress(address));
  if (!HostOfSegment(a, a, m)) return RemoteDrop::NotAHost;
  if (!gateway.empty() && !HostOfSegment(NetToHost32(*ParseAddress(gateway)), a, m)) return RemoteDrop::GatewayOutside;
  return RemoteDrop::None;
}

}  // namespace

RemoteDrop CheckNicRequest(const RemoteNicRequest& r) {
  if (!r.ChangesLan() && !r.ChangesWan()) return RemoteDrop::NothingToChange;
  for (const std::string* line : {&r.lanAddress, &r.lanMask, &r.lanRouter, &r.wanAddress, &r.wanMask, &r.wanGateway}) {
    if (!EmptyOrAddress(*line)) return RemoteDrop::BadAddress;
  }
  if (r.ChangesLan()) {
    const RemoteDrop lan = CheckAdapterValues(r.lanAddress, r.lanMask, r.lanRouter);
    if (lan != RemoteDrop::None) return lan;
  }
  if (r.wanDhcp) {
    // DHCP gives the WAN its values; any value beside it would be dropped unseen.
    if (!r.wanAddress.empty() || !r.wanMask.empty() || !r.wanGateway.empty()) return RemoteDrop::DhcpWithValues;
  } else if (r.ChangesWan()) {
    const RemoteDrop wan = CheckAdapterValues(r.wanAddress, r.wanMask, r.wanGateway);
    if (wan != RemoteDrop::None) return wan;
  }
  return RemoteDrop::None;
}

std::optional<RemoteNicRequest> ParseRemoteNicRequest(std::string_view payload, RemoteDrop* reason) {
  const auto lines = SplitPayloadLines(payload);
  RemoteNicRequest r;
  r.lanAddress = PayloadLine(lines, 0);
  r.lanMask = PayloadLine(lines, 1);
  r.lanRouter = PayloadLine(lines, 2);
  r.wanAddress = PayloadLine(lines, 3);
  r.wanMask = PayloadLine(lines, 4);
  r.wanGateway = PayloadLine(lines, 5);
  r.wanDhcp = PayloadLine(lines, 6).starts_with('1');
  const RemoteDrop check = CheckNicRequest(r);
  if (reason != nullptr) *reason = check;
  if (check != RemoteDrop::None) return std::nullopt;
  return r;
}

void CRemoteServer::HandleRequest(const std::string& frame) {
  const auto header = ParseRemoteHeader(frame);
  if (!header) return;
  const std::string_view payload = std::string_view(frame).substr(REMOTE_HEADER_BYTES);
  if (header->kind == REMOTE_KIND_QUERY) {
    SendReply(EncodeRemoteReply(header->code, AnswerQuery(header->code)));
    return;
  }
  // A command that stopped the service (billing's stop, the adapter command) gets no reply.
  if (ExecuteCommand(header->code, payload) && Running() && command_ != nullptr) {
    SendReply(EncodeRemoteReply(header->code));
  }
}

std::string CRemoteServer::AnswerQuery(std::uint8_t code) const {
  switch (code) {
    case REMOTE_QUERY_SETTINGS:
      return EncodeRemoteBasicSettings(RemoteSettingsFrom(host_.Basic()));
    case REMOTE_QUERY_STATUS:
      return EncodeRemoteStatus(RemoteStatus{host_.DriverOpen() ? 1 : 0, host_.BillingRunning() ? 1 : 0, 0});
    default:
      return {};
  }
}

bool CRemoteServer::ExecuteCommand(std::uint8_t code, std::string_view payload) {
  switch (code) {
    case REMOTE_CMD_SET_SETTINGS: {
      std::string message;
      const RemoteDrop drop = SetBasicSettings(payload, message);
      if (drop != RemoteDrop::None) {
        LogDrop(drop, commandPeer_, message);
        // The sender gets the plain reply either way; the operator at the console hears of the
        // refusal, with the check's words (a refusal may come from a stored setting, the visit-log path).
        if (notify_) {
          notify_(REMOTE_SETTINGS_REFUSED_TEXT, message.empty() ? REMOTE_SETTINGS_MALFORMED_TEXT : message);
        }
      }
      return true;
    }
    case REMOTE_CMD_SET_NIC:
      return SetNicAddresses(payload);
    case REMOTE_CMD_RESEND_FREE_MACS:
      host_.SendFreeMacsToDriver();
      return true;
    case REMOTE_CMD_BILLING:
      return SetBilling(payload);
    case REMOTE_CMD_END_SESSION:
      EndSession(payload);
      return true;
    default:
      return true;
  }
}

RemoteDrop CRemoteServer::SetBasicSettings(std::string_view payload, std::string& message) {
  // The values take effect at once (the refresh reads the idle time-out live), so they must be ones
  // the console runs on: the same checks as the basic settings dialog, switches 0 or 1 among them.
  RemoteDrop drop = RemoteDrop::None;
  const auto settings = ParseRemoteBasicSettings(payload, &drop);
  if (!settings) return drop;
  BasicConfig candidate = host_.Basic();
  ApplyRemoteSettings(*settings, candidate);
  // The visit-log path is not among the 11 values, but switching line 10 on makes it part of the
  // file: the check refuses a stored path that could not be saved as itself, naming the field.
  if (BasicSettingsCheck check = CheckBasicSettings(candidate); !check.Ok()) {
    message = std::move(check.message);
    return RemoteDrop::OutOfRange;
  }
  host_.ApplyRemoteBasicSettings(*settings);
  return RemoteDrop::None;
}

bool CRemoteServer::SetNicAddresses(std::string_view payload) {
  // The whole request is checked, its adapters included, while billing still runs: a request that
  // cannot be carried out stops nothing.
  RemoteDrop drop = RemoteDrop::None;
  std::string failure;
  const auto request = ParseRemoteNicRequest(payload, &drop);
  if (request) drop = host_.CheckServerAddresses(*request, failure);
  if (drop != RemoteDrop::None) {
    LogDrop(drop, commandPeer_);
    // A refusal that comes from this computer (its adapters, its interface files, a file that cannot
    // be replaced) is the operator's to mend: told, with the part and why on its own line.
    if (!failure.empty() && notify_) notify_(REMOTE_NIC_REFUSED_TEXT, failure);
    return true;
  }
  return ChangeNicAddresses(*request);
}

bool CRemoteServer::ChangeNicAddresses(const RemoteNicRequest& request) {
  const std::uint32_t peer = commandPeer_;
  // Billing's stop stops this service too: its port and proof are kept for a failed change.
  const int port = port_;
  const std::string proof = proof_;
  // The service also runs while billing is stopped: a failed change must not start it.
  const bool billing = host_.BillingRunning();
  // Every session is recorded before anything changes, even when the driver refuses to stop
  // filtering.
  host_.StopBillingAtShutdown();
  Stop();
  std::string failure;
  if (!host_.ChangeServerAddresses(request, failure)) {
    // Nothing was changed: the computer keeps running as it is, so billing goes on if it ran, the service
    // listens again (the remote operator can tell the failure from a restart and try again), and the
    // operator reads which part failed.
    LogDrop(RemoteDrop::ChangeFailed, peer);
    if (billing) host_.StartStopBilling(1);
    // The remote console may try again and again: the part that failed is the repeatable reason.
    std::string reason = failure;
    if (!Running() && !Start(port, proof)) {
      std::string restart = REMOTE_START_FAILURE_TEXT;
      restart.replace(restart.find("%d"), 2, std::to_string(port));
      reason += (reason.empty() ? "" : "\n") + restart;
    }
    emit RunningChanged();
    if (notify_) notify_(REMOTE_NIC_FAILURE_TEXT, reason);
    return false;
  }
  // The service stays stopped for the restart (which may not come: then the console runs on).
  emit RunningChanged();
  host_.RestartComputer();
  return false;
}

bool CRemoteServer::SetBilling(std::string_view payload) {
  const auto lines = SplitPayloadLines(payload);
  const std::string_view line = PayloadLine(lines, 0);
  // A whole decimal number only: a stray text must not read as 0 and stop billing.
  bool digits = !line.empty() && line.size() <= 10;
  std::size_t start = line.starts_with('-') ? 1 : 0;
  if (start == line.size()) digits = false;
  for (std::size_t i = start; digits && i < line.size(); ++i) digits = line[i] >= '0' && line[i] <= '9';
  if (!digits) {
    LogDrop(RemoteDrop::BadNumber, commandPeer_);
    return true;
  }
  const bool start_billing = start == 0 && line.find_first_not_of('0') != std::string_view::npos;
  // The console's lock does not bind the remote console, so the start goes past the menu's rule.
  host_.StartStopBilling(start_billing ? 1 : 0);
  return Running();
}

void CRemoteServer::EndSession(std::string_view payload) {
  const auto lines = SplitPayloadLines(payload);
  RemoteDrop drop = RemoteDrop::None;
  const auto key = ParseEndSessionKey(PayloadLine(lines, 0), &drop);
  if (key) {
    host_.EndSession(*key);
  } else {
    LogDrop(drop, commandPeer_);
  }
}

}  // namespace qor
