// Access-Requests: PAP with prepaid cards, the typed challenge, CHAP and EAP-MD5, the portal's accept
// decision, and the sessions noted for accounting.
#include "console/radius/radius_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include <openssl/rand.h>

#include "console/access/portal_client.h"
#include "console/access/session_admission.h"
#include "console/common/byte_reader.h"
#include "console/common/clock.h"
#include "console/common/gbk.h"
#include "console/database/mysql_store.h"

namespace qor {
namespace {

// The bounds of the values read. A User-Password is at most 128 bytes (RFC 2865 section 5.2), enough
// for every password the users table holds (64 characters of up to two bytes); the State is one of
// ours (a decimal number); the challenges and EAP packets are read whole.
constexpr std::size_t USER_PASSWORD_MAX = RADIUS_PASSWORD_MAX;
constexpr std::size_t CHAP_PASSWORD_MAX = 30;
constexpr std::size_t STATE_MAX = 12;
constexpr std::size_t CHAP_CHALLENGE_MAX = RADIUS_MAX_VALUE;
constexpr std::size_t EAP_MESSAGE_MAX = RADIUS_MAX_VALUE;
constexpr const char* CHALLENGE_PROMPT = "please enter following text:";

// EAP (RFC 3748) codes and types.
constexpr std::uint8_t EAP_REQUEST = 1;
constexpr std::uint8_t EAP_RESPONSE = 2;
constexpr std::uint8_t EAP_SUCCESS = 3;
constexpr std::uint8_t EAP_FAILURE = 4;
constexpr std::uint8_t EAP_IDENTITY = 1;
constexpr std::uint8_t EAP_MD5_CHALLENGE = 4;

// Decimal digits from the system's random source: a byte below 250 gives its value mod 10, so every
// digit is equally likely. Nothing when the source fails.
std::optional<std::string> RandomDigits(std::size_t count) {
  std::string out;
  std::array<unsigned char, 64> pool{};
  while (out.size() < count) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) return std::nullopt;
    for (unsigned char b : pool) {
      if (b >= 250 || out.size() == count) continue;
      out += static_cast<char>('0' + b % 10);
    }
  }
  return out;
}

std::string Text(RadiusBytes bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

}  // namespace

std::string CRadiusServerWnd::HandleAuth(const std::string& nasAddressText, const std::string& secret, int method,
                                         RadiusBytes request) {
  try {
    bool messageAuthenticator = false;
    const int code = CheckAccessRequest(request, secret, messageAuthenticator);
    if (code != RADIUS_OK) {
      RadiusErrorLog(code, nasAddressText);
      return {};
    }
    const AuthRequest r{nasAddressText, secret, request};
    AuthOutcome out;
    switch (method) {
      case NAS_CHALLENGE: TextChallengeMethod(r, out); break;
      case NAS_CHAP: Chap(r, out); break;
      case NAS_EAP_MD5: EapMd5(r, out); break;
      default: Pap(r, out); break;
    }
    std::string reply = StartRadiusReply(out.code, request);
    reply += out.attributes;
    if (out.code == RADIUS_ACCESS_ACCEPT && out.sessionTimeout != 0) {
      ByteWriter w;
      w.u32be(out.sessionTimeout);
      AppendRadiusAttribute(reply, ATTR_SESSION_TIMEOUT, w.data());
    }
    FinishAccessReply(reply, request, secret, messageAuthenticator);
    return reply;
  } catch (const std::exception&) {
    // One request goes unanswered; the NAS repeats it and the server goes on.
    return {};
  }
}

int CRadiusServerWnd::LookupAccount(const std::string& userName, Account& account) {
  // A store that is not connected cannot tell (it cannot even escape a value then).
  if (store_ == nullptr || !store_->IsConnected()) return ACCOUNT_LOOKUP_FAILED;
  // A name that is not GBK matches no account; one outside GB2312 matches nothing in the store.
  const auto name = Utf8FromGbkStrict(userName);
  if (!name || name->empty() || name->find('\0') != std::string::npos) return 0;
  std::string password;
  const int result = store_->LookupUser(*name, password, account.userId, account.userType, nullptr,
                                        &account.loginName);
  account.password = GbkFromUtf8(password);
  return result == 0 && store_->LookupFailed() ? ACCOUNT_LOOKUP_FAILED : result;
}

bool CRadiusServerWnd::PasswordMatches(const AuthRequest& r, const std::string& received,
                                       const std::string& password) const {
  // A stored password longer than a User-Password can carry never matches.
  if (password.size() > USER_PASSWORD_MAX) return false;
  if (received == password) return true;  // sent in clear
  // Hidden: exactly the blocks the password needs (at least one), decoded back to the password.
  const std::size_t blocks = std::max<std::size_t>(1, (password.size() + 15) / 16);
  if (received.size() != blocks * 16) return false;
  const auto clear = RevealUserPassword(r.secret, AsRadiusBytes(received), r.packet.subspan(4, 16));
  return clear && *clear == password;
}

void CRadiusServerWnd::Accept(const AuthRequest& r, AuthOutcome& out, const std::string& userName,
                              const Account& account) {
  // The session is noted by its station: without room for its row (a table full of started
  // sessions) the accept is refused before the portal is asked.
  const std::string station = FindRadiusText(ATTR_CALLING_STATION_ID, r.packet, RADIUS_ID_MAX);
  if (!station.empty() && !sessions_.FindByStation(r.nas, station) && !sessions_.MakeRoom(clock_.MonotonicMs())) {
    RadiusErrorLog(RADIUS_AUTH_TABLE_FULL, r.nas);
    return;
  }
  std::uint32_t remainingTime = 0;
  std::uint32_t remainingFlow = 0;
  // The portal has the last word; one that cannot be reached refuses.
  if (portal_ == nullptr || portal_->CheckUserHeartbeat(account.userId, remainingTime, remainingFlow) != 1) return;
  out.code = RADIUS_ACCESS_ACCEPT;
  out.sessionTimeout = remainingTime;
  if (!station.empty()) RecordSession(r, station, userName, account);
}

void CRadiusServerWnd::RecordSession(const AuthRequest& r, const std::string& station, const std::string& userName,
                                     const Account& account) {
  if (const auto key = sessions_.FindByStation(r.nas, station)) {
    // A new Access-Accept for the station replaces its row; a session still open there ends now.
    if (CSessionRecord* record = sessions_.At(*key).record) {
      sessions_.At(*key).record = nullptr;
      if (admission_ != nullptr) admission_->EndSessionRecord(record);
    }
    sessions_.Remove(*key);
  }
  RadiusSessionTable::Row row;
  row.nas = r.nas;
  row.station = station;
  row.sessionId = FindRadiusText(ATTR_ACCT_SESSION_ID, r.packet, RADIUS_ID_MAX);
  row.userName = userName;
  row.loginName = account.loginName;
  row.userId = account.userId;
  row.userType = account.userType;
  row.addedMs = clock_.MonotonicMs();
  sessions_.Append(std::move(row));
}

void CRadiusServerWnd::Pap(const AuthRequest& r, AuthOutcome& out) {
  const std::string userName = FindRadiusText(ATTR_USER_NAME, r.packet, RADIUS_USER_NAME_MAX);
  const std::string received = FindRadiusText(ATTR_USER_PASSWORD, r.packet, USER_PASSWORD_MAX);
  if (userName.empty() || received.empty()) return;
  Account account;
  int found = LookupAccount(userName, account);
  // A limit reached, or a database that cannot tell: no prepaid card is tried (its activation would
  // only meet the same lock or outage).
  if (found < 0) return;
  if (found == 0) {
    if (portal_ == nullptr || !portal_->PrepaidActivation() || store_ == nullptr || !store_->IsConnected()) return;
    const auto name = Utf8FromGbkStrict(userName);
    std::string cardPassword;
    if (!name || store_->LookupBatchUser(*name, cardPassword) != 1) return;
    if (!PasswordMatches(r, received, GbkFromUtf8(cardPassword))) return;
    // The portal activates the card with the password the console verified.
    portal_->ActivateBatchAccount(*name, cardPassword);
    if (LookupAccount(userName, account) != 1) return;
  }
  if (!PasswordMatches(r, received, account.password)) return;
  Accept(r, out, userName, account);
}

bool CRadiusServerWnd::BuildTextChallenge(const AuthRequest& r, const std::string& userName, AuthOutcome& out) {
  if (textChallenges_.size() >= MAX_CHALLENGES) return false;
  const auto digits = RandomDigits(20);
  if (!digits) return false;
  ++stateCounter_;
  char state[16];
  std::snprintf(state, sizeof state, "%u", stateCounter_);
  AppendRadiusAttribute(out.attributes, ATTR_STATE, state);
  AppendRadiusAttribute(out.attributes, ATTR_REPLY_MESSAGE, std::string(CHALLENGE_PROMPT) + *digits);
  // The answer is bound to the NAS and the account it was issued to.
  textChallenges_.push_back({stateCounter_, *digits, clock_.MonotonicMs(), r.nas, userName});
  out.code = RADIUS_ACCESS_CHALLENGE;
  return true;
}

void CRadiusServerWnd::TextChallengeMethod(const AuthRequest& r, AuthOutcome& out) {
  const std::string userName = FindRadiusText(ATTR_USER_NAME, r.packet, RADIUS_USER_NAME_MAX);
  if (userName.empty()) return;
  Account account;
  if (LookupAccount(userName, account) != 1) return;
  const std::string received = FindRadiusText(ATTR_USER_PASSWORD, r.packet, USER_PASSWORD_MAX);
  const auto stateValue = FindRadiusAttribute(ATTR_STATE, r.packet, STATE_MAX);
  if (!stateValue) {
    if (received.empty() || !PasswordMatches(r, received, account.password)) return;
    BuildTextChallenge(r, userName, out);
    return;
  }
  // The State is the decimal number of the challenge, above 0.
  std::uint64_t state = 0;
  for (const std::uint8_t c : *stateValue) {
    if (c < '0' || c > '9') return;
    state = state * 10 + (c - '0');
  }
  if (state == 0 || state > 0xFFFFFFFFu) return;
  const std::uint64_t now = clock_.MonotonicMs();
  const auto it = std::find_if(textChallenges_.begin(), textChallenges_.end(), [&](const TextChallenge& c) {
    return c.state == state && c.nas == r.nas && c.userName == userName;
  });
  if (it == textChallenges_.end()) return;
  const TextChallenge challenge = *it;
  textChallenges_.erase(it);  // answered once, right or wrong
  if (now - challenge.issued >= CHALLENGE_LIFETIME_MS) return;
  if (received.empty() || received != HideUserPassword(r.secret, challenge.text, r.packet.subspan(4, 16))) return;
  Accept(r, out, userName, account);
}

void CRadiusServerWnd::Chap(const AuthRequest& r, AuthOutcome& out) {
  const std::string userName = FindRadiusText(ATTR_USER_NAME, r.packet, RADIUS_USER_NAME_MAX);
  if (userName.empty()) return;
  Account account;
  if (LookupAccount(userName, account) != 1) return;
  const auto chap = FindRadiusAttribute(ATTR_CHAP_PASSWORD, r.packet, CHAP_PASSWORD_MAX);
  if (!chap || chap->size() < 17) return;
  const std::size_t idLength = chap->size() - 16;
  const std::string identifierPart = Text(chap->first(idLength));
  const auto challengeValue = FindRadiusAttribute(ATTR_CHAP_CHALLENGE, r.packet, CHAP_CHALLENGE_MAX);
  const RadiusBytes challenge = challengeValue ? *challengeValue : r.packet.subspan(4, 16);
  const Md5Hash expected = ChapResponse(identifierPart, account.password, challenge);
  if (!std::equal(expected.begin(), expected.end(), chap->begin() + static_cast<std::ptrdiff_t>(idLength))) return;
  Accept(r, out, userName, account);
}

bool CRadiusServerWnd::BuildEapMd5Challenge(const AuthRequest& r, const std::string& userName,
                                            const std::string& password, AuthOutcome& out) {
  if (eapChallenges_.size() >= MAX_CHALLENGES) return false;
  const auto challenge = RandomDigits(16);
  if (!challenge) return false;
  eapIdentifier_ = eapIdentifier_ % 255 + 1;  // 1 to 255
  const std::uint64_t now = clock_.MonotonicMs();
  ByteWriter eap;
  eap.u8(EAP_REQUEST);
  eap.u8(static_cast<std::uint8_t>(eapIdentifier_));
  eap.u16be(30);
  eap.u8(EAP_MD5_CHALLENGE);
  eap.u8(16);
  eap.bytes(challenge->data(), challenge->size());
  // The Name field: the low 32 bits of the tick, lowest byte first, in lower-case hex.
  const auto tick = static_cast<std::uint32_t>(now);
  char name[9];
  std::snprintf(name, sizeof name, "%02x%02x%02x%02x", tick & 0xFF, (tick >> 8) & 0xFF, (tick >> 16) & 0xFF,
                (tick >> 24) & 0xFF);
  eap.bytes(name, 8);
  AppendRadiusAttribute(out.attributes, ATTR_EAP_MESSAGE, eap.data());
  // After 255 identifiers a NAS may still hold an older challenge of the same number: the new one
  // replaces it, so that an answer always meets the challenge its identifier was last given to.
  std::erase_if(eapChallenges_, [&](const EapChallenge& c) {
    return c.identifier == static_cast<std::uint8_t>(eapIdentifier_) && c.nas == r.nas;
  });
  eapChallenges_.push_back({static_cast<std::uint8_t>(eapIdentifier_), *challenge, now, userName, password, r.nas});
  out.code = RADIUS_ACCESS_CHALLENGE;
  return true;
}

std::optional<CRadiusServerWnd::EapChallenge> CRadiusServerWnd::TakeEapChallenge(std::uint8_t identifier,
                                                                                 const std::string& nas) {
  const std::uint64_t now = clock_.MonotonicMs();
  const auto it = std::find_if(eapChallenges_.begin(), eapChallenges_.end(), [&](const EapChallenge& c) {
    return c.identifier == identifier && c.nas == nas;
  });
  if (it == eapChallenges_.end()) return std::nullopt;
  EapChallenge row = *it;
  eapChallenges_.erase(it);
  if (now - row.issued >= CHALLENGE_LIFETIME_MS) return std::nullopt;
  return row;
}

void CRadiusServerWnd::EapMd5(const AuthRequest& r, AuthOutcome& out) {
  // EAP carried as RFC 3579 says, one EAP packet in the first EAP-Message (a split one is refused).
  const auto eap = FindRadiusAttribute(ATTR_EAP_MESSAGE, r.packet, EAP_MESSAGE_MAX);
  if (!eap) return;
  ByteReader reader(*eap);
  const std::uint8_t eapCode = reader.u8();
  const std::uint8_t identifier = reader.u8();
  const std::uint16_t eapLength = reader.u16be();
  const bool whole = reader.ok() && eapLength == eap->size() && eapLength >= 5;
  const std::uint8_t type = whole ? (*eap)[4] : 0;
  const std::string userName = FindRadiusText(ATTR_USER_NAME, r.packet, RADIUS_USER_NAME_MAX);

  // The MD5 answer (RFC 3748 section 5.4): the response value at offset 6 against the challenge's.
  const auto responseMatches = [&](const EapChallenge& row) {
    if (eapLength < 22) return false;
    Md5Context context;
    Md5Init(context);
    Md5Update(context, &identifier, 1);
    Md5Update(context, row.password.data(), row.password.size());
    Md5Update(context, row.challenge.data(), row.challenge.size());
    std::uint8_t expected[16];
    Md5Final(expected, context);
    return std::equal(expected, expected + 16, eap->begin() + 6);
  };

  if (whole && eapCode == EAP_RESPONSE) {
    if (!userName.empty()) {
      Account account;
      if (LookupAccount(userName, account) == 1) {
        if (type == EAP_IDENTITY) {
          BuildEapMd5Challenge(r, userName, account.password, out);
        } else if (type == EAP_MD5_CHALLENGE) {
          // The answer counts only for the account its challenge was issued to.
          const auto row = TakeEapChallenge(identifier, r.nas);
          if (row && row->userName == userName && responseMatches(*row)) Accept(r, out, userName, account);
        }
        out.attributes += CopyRadiusAttribute(ATTR_USER_NAME, r.packet);
      }
    } else if (type == EAP_IDENTITY) {
      const std::size_t identityLength = eapLength - 5u;
      if (identityLength == 0) {
        // Ask for the identity.
        out.code = RADIUS_ACCESS_CHALLENGE;
        const std::uint8_t request[] = {EAP_REQUEST, identifier, 0, 5, EAP_IDENTITY};
        AppendRadiusAttribute(out.attributes, ATTR_EAP_MESSAGE,
                              std::string_view(reinterpret_cast<const char*>(request), sizeof request));
      } else if (identityLength <= RADIUS_USER_NAME_MAX) {
        const std::string identity = Text(eap->subspan(5, identityLength));
        Account account;
        if (LookupAccount(identity, account) == 1) BuildEapMd5Challenge(r, identity, account.password, out);
      }
    } else if (type == EAP_MD5_CHALLENGE) {
      const auto row = TakeEapChallenge(identifier, r.nas);
      Account account;
      if (row && responseMatches(*row) && LookupAccount(row->userName, account) == 1) {
        Accept(r, out, row->userName, account);
      }
    }
  }
  if (out.code != RADIUS_ACCESS_CHALLENGE) {
    const std::uint8_t result[] = {out.code == RADIUS_ACCESS_ACCEPT ? EAP_SUCCESS : EAP_FAILURE, identifier, 0, 4};
    AppendRadiusAttribute(out.attributes, ATTR_EAP_MESSAGE,
                          std::string_view(reinterpret_cast<const char*>(result), sizeof result));
  }
}

}  // namespace qor
