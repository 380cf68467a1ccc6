// The login server's answer to a login request: the account (and prepaid card) in the database, the
// proof, the server's own table, the concurrent-login limit, the portal's check and bindings, and the
// engine's admission, in that order.
#include "console/access/pc_server.h"

#include <algorithm>
#include <cstring>

#include "console/access/portal_client.h"
#include "console/access/session_admission.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/wipe_on_exit.h"
#include "console/database/mysql_store.h"

namespace qor {
namespace {

// The proof of name (GBK bytes as received) with a stored password (UTF-8), compared with the
// request's digest in constant time.
bool ProofMatches(const LoginRequest& request, const std::string& passwordUtf8) {
  std::string password = GbkFromUtf8(passwordUtf8);
  WipeOnExit wipe(password);
  const Md5Hash proof = LoginProof(request.name, password);
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < proof.size(); ++i) difference |= static_cast<std::uint8_t>(proof[i] ^ request.digest[i]);
  return difference == 0;
}

}  // namespace

std::optional<CPCServerWnd::Account> CPCServerWnd::Authenticate(const LoginRequest& request, const std::string& name,
                                                                std::string_view& refusal) {
  Account account;
  std::string password;
  WipeOnExit wipePassword(password);
  account.lookup = store_->LookupUser(name, password, account.userId, account.userType, &account.allowedLogins,
                                      &account.loginName);
  if (account.lookup == 0) {
    // No account of that name (or the database failed): perhaps a prepaid card that the portal turns
    // into an account. The card's own proof is checked first, so that nobody activates a card whose
    // password they do not know.
    refusal = REPLY_NO_ACCOUNT;
    if (!portal_->PrepaidActivation()) return std::nullopt;
    std::string card;
    WipeOnExit wipeCard(card);
    if (store_->LookupBatchUser(name, card) != 1) return std::nullopt;
    if (!ProofMatches(request, card)) return std::nullopt;
    portal_->ActivateBatchAccount(name, card);
    account.lookup = store_->LookupUser(name, password, account.userId, account.userType, &account.allowedLogins,
                                      &account.loginName);
    if (account.lookup == 0) return std::nullopt;
  }
  if (!ProofMatches(request, password)) {
    refusal = REPLY_WRONG_PASSWORD;
    return std::nullopt;
  }
  return account;
}

std::optional<std::string> CPCServerWnd::AnswerLogin(const LoginRequest& request, std::uint32_t address,
                                                     bool& remember) {
  // Whether the portal activates prepaid cards at all is asked once, before the first card needs it.
  if (!portal_->Answered()) portal_->ActivateBatchAccount("", "");
  const std::uint64_t now = Now();

  // No account, a wrong password: the same for the same request from anywhere.
  remember = true;
  const auto name = DecodeLoginName(request.name);
  if (!name) return BuildLoginRefusal(REPLY_NO_ACCOUNT);
  std::string_view refusal;
  const auto account = Authenticate(request, *name, refusal);
  if (!account) return BuildLoginRefusal(refusal);
  remember = false;
  if (auto reply = AnswerKnownAddress(address, account->userId, now)) return reply;
  if (account->lookup == -1) return AnswerLoginLimit(*account);
  return CheckAndAdmit(request, *name, *account, address, now, remember);
}

std::optional<std::string> CPCServerWnd::AnswerKnownAddress(std::uint32_t address, const std::string& userId,
                                                            std::uint64_t now) {
  const auto row = FindRow(address);
  if (!row) return std::nullopt;
  if (!admission_->IsOnline(address)) {
    // A row kept from an admission the engine already had (the address was online through another
    // path) outlives that session when it ends elsewhere; it must not answer "welcome" for nothing.
    RemoveClient(address);
    return std::nullopt;
  }
  if (clients_[*row].userId == userId) {
    clients_[*row].lastContact = now;
    return BuildLoginReply(LoginWelcome{});
  }
  RemoveClient(address);
  admission_->LogoffByIp(address, 0);
  return BuildLoginRefusal(REPLY_WRONG_PASSWORD);
}

std::string CPCServerWnd::AnswerLoginLimit(const Account& account) {
  // A single-login account online through this server elsewhere: that session ends, and the client's
  // resend then logs in. Online through another path, the limit stands.
  const auto same = std::find_if(clients_.begin(), clients_.end(),
                                 [&](const ClientRow& client) { return client.userId == account.userId; });
  if (account.allowedLogins == 1 && same != clients_.end()) {
    const std::uint32_t other = same->address;
    RemoveClient(other);
    admission_->LogoffByIp(other, 0);
    return BuildLoginRefusal(REPLY_WRONG_PASSWORD);
  }
  return BuildLoginRefusal(REPLY_TOO_MANY_LOGINS);
}

std::optional<std::string> CPCServerWnd::CheckAndAdmit(const LoginRequest& request, const std::string& name,
                                                       const Account& account, std::uint32_t address,
                                                       std::uint64_t now, bool& remember) {
  PortalLoginCheck check;
  check.info = std::string(REPLY_ACCOUNT_INVALID);
  switch (portal_->CheckUserLogin(account.userId, check)) {
    case 0:
      break;
    case 2:
      // The portal's refusal of the account, and its silence, hold for the same request from anywhere.
      remember = true;
      // An empty message is no message.
      return BuildLoginRefusal(check.info.empty() ? REPLY_ACCOUNT_INVALID : std::string_view(check.info));
    default:
      remember = true;
      return std::nullopt;  // the portal did not answer: no reply, the client resends
  }
  // A bound address that is not a dotted address matches no client.
  if (!check.boundAddress.empty() && ParseAddress(check.boundAddress) != address) {
    return BuildLoginRefusal(REPLY_IP_MISMATCH);
  }
  if (!check.boundMac.empty() && check.boundMac != request.macText) return BuildLoginRefusal(REPLY_MAC_MISMATCH);

  // The portal's bound MAC has been checked here, so the engine gets none. The engine gets the
  // account's stored name, so that no spelling of it escapes a binding; the row keeps the name as
  // typed, which the client's keep-alives repeat.
  const int result = admission_->AdmitSessionFromClientLogin(address, account.loginName, account.userId,
                                                             account.userType, check.remainingTime,
                                                             check.remainingFlow, "");
  LoginWelcome welcome;
  welcome.withAllowances = true;
  welcome.remainingTime = check.remainingTime;
  welcome.remainingFlow = check.remainingFlow;
  ClientRow client{address, now, account.userId, request.hasMacField ? name : std::string(), RequestKey(request)};
  if (result == 0) {
    clients_.push_back(std::move(client));
    welcome.info = check.info;
  } else if (result == 2) {
    if (const auto row = FindRow(address)) {
      clients_[*row].lastContact = now;
    } else {
      clients_.push_back(std::move(client));
    }
  } else if (result == 3) {
    return BuildLoginRefusal(REPLY_IP_MISMATCH);
  } else {
    return BuildLoginRefusal(REPLY_ACCOUNT_INVALID);
  }
  if (sendIp_ && check.proxy != 0) {
    welcome.ip1 = address;
    welcome.ip2 = portalHost_;
  }
  return BuildLoginReply(welcome);
}

}  // namespace qor
