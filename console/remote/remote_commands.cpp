// The remote console's queries and commands. Every command checks all its values before it acts: a
// command that fails a check changes nothing and gets the plain reply (the reply carries no status).
#include "console/remote/remote_server.h"

#include <QTcpSocket>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "platform/adapter_settings_store.h"

namespace qor {
namespace {

// A line of the adapter command that must be an address: empty, or a strict dotted IPv4 address.
bool EmptyOrAddress(std::string_view line) { return line.empty() || ParseAddress(line).has_value(); }

bool UsableHostAddress(const std::string& text) {
  return text.empty() || (IsUsableAddress(text) && text != "255.255.255.255");
}

}  // namespace

std::optional<RemoteNicRequest> ParseRemoteNicRequest(std::string_view payload) {
  const auto lines = SplitPayloadLines(payload);
  for (std::size_t i = 0; i < 6; ++i) {
    if (!EmptyOrAddress(PayloadLine(lines, i))) return std::nullopt;
  }
  RemoteNicRequest r;
  r.lanAddress = PayloadLine(lines, 0);
  r.lanMask = PayloadLine(lines, 1);
  r.lanRouter = PayloadLine(lines, 2);
  r.wanAddress = PayloadLine(lines, 3);
  r.wanMask = PayloadLine(lines, 4);
  r.wanGateway = PayloadLine(lines, 5);
  r.wanDhcp = PayloadLine(lines, 6).starts_with('1');
  for (const std::string* mask : {&r.lanMask, &r.wanMask}) {
    if (!mask->empty() && !IsContiguousMask(*mask)) return std::nullopt;
  }
  if (!UsableHostAddress(r.lanAddress) || !UsableHostAddress(r.wanAddress)) return std::nullopt;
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
    case REMOTE_CMD_SET_SETTINGS:
      SetBasicSettings(payload);
      return true;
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

void CRemoteServer::SetBasicSettings(std::string_view payload) {
  // The values take effect at once (the refresh reads the idle time-out live), so they must be ones
  // the console runs on: the same checks as the basic settings dialog.
  const auto settings = ParseRemoteBasicSettings(payload);
  if (!settings) return;
  BasicConfig candidate = host_.Basic();
  ApplyRemoteSettings(*settings, candidate);
  if (!CheckBasicSettings(candidate).Ok()) return;
  host_.ApplyRemoteBasicSettings(*settings);
}

bool CRemoteServer::SetNicAddresses(std::string_view payload) {
  const auto request = ParseRemoteNicRequest(payload);
  if (!request) return true;
  // Every session is recorded before anything changes, even when the driver refuses to stop
  // filtering: the computer restarts whatever happens next.
  host_.StopBillingAtShutdown();
  Stop();
  host_.ChangeServerAddresses(*request);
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
  if (!digits) return true;
  const bool start_billing = start == 0 && line.find_first_not_of('0') != std::string_view::npos;
  // The console's lock does not bind the remote console, so the start goes past the menu's rule.
  host_.StartStopBilling(start_billing ? 1 : 0);
  return Running();
}

void CRemoteServer::EndSession(std::string_view payload) {
  const auto lines = SplitPayloadLines(payload);
  const auto key = ParseEndSessionKey(PayloadLine(lines, 0));
  if (key) host_.EndSession(*key);
}

}  // namespace qor
