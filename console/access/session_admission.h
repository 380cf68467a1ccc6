#pragma once
// How the login and portal services reach the session engine. The engine's view implements this;
// the services hold a reference and never link the engine.

#include <cstdint>
#include <string>

namespace qor {

class CSessionRecord;

class ISessionAdmission {
 public:
  virtual ~ISessionAdmission() = default;

  // Admits a session authenticated by the login server. address is IPv4 in network byte order;
  // remaining time in seconds, traffic in kilobytes; boundMac "%02x-..." or empty. Returns 0 admitted,
  // 1 refused (the online list is full), 2 the address already has a session (nothing changed),
  // 3 the user bindings give this login name another address, 4 the address was not admitted.
  virtual int AdmitSessionFromClientLogin(std::uint32_t address, const std::string& loginName,
                                          const std::string& userId, const std::string& userType,
                                          std::uint32_t remainingTime, std::uint32_t remainingFlow,
                                          const std::string& boundMac) = 0;

  // Admits a session that the portal's login command names (address as dotted text). Returns the
  // codes of AdmitSessionFromClientLogin (4 also for a text that is no usable address), and 5 when
  // the address's session already is this user id's (nothing changed, the guest is in).
  virtual int AdmitSessionFromManageClient(const std::string& addressText, const std::string& loginName,
                                           const std::string& userId, const std::string& userType,
                                           std::uint32_t remainingTime, std::uint32_t remainingFlow,
                                           const std::string& macText) = 0;

  // Admits a session authenticated by the PPPoE service at the address it handed out (network byte
  // order), with the portal's remaining seconds and kilobytes. Returns 0 admitted, 1 the online list
  // is full, 2 the address already has a session, 4 not admitted (as AdmitSessionFromClientLogin).
  virtual int AdmitSessionFromPppoe(std::uint32_t /*address*/, const std::string& /*loginName*/,
                                    const std::string& /*userId*/, const std::string& /*userType*/,
                                    std::uint32_t /*remainingTime*/, std::uint32_t /*remainingFlow*/) {
    return 4;
  }

  // Ends the session of an address (network byte order). keepAliveFlag 0 always ends it; 1 (its
  // keep-alives stopped) lets the engine keep a session whose address is still active. Non-zero
  // when the session was ended or is unknown, 0 when the engine keeps it.
  virtual int LogoffByIp(std::uint32_t address, int keepAliveFlag) = 0;
  // The logout of the address's session (network byte order) was read now and its end waits for its
  // turn: the session is billed to now, however long that end waits. Nothing for an address without
  // a session.
  virtual void StopBillingAtLogout(std::uint32_t /*address*/) {}

  // Adds seconds and kilobytes to the online session of a user id (negative amounts take off, the
  // allowances staying within 0 to 4294967295); nothing when it is not online.
  virtual void AddTimeAndFlow(const std::string& userId, std::int64_t seconds, std::int64_t kilobytes) = 0;

  // True when the address (network byte order) has a session, through any login path.
  virtual bool IsOnline(std::uint32_t address) const = 0;
  // True when the address's session was admitted by the PPPoE service (AdmitSessionFromPppoe). The
  // service ends only such sessions: an address of its pool may since have come online another way.
  virtual bool IsPppoeSession(std::uint32_t /*address*/) const { return false; }
  // The user id of the address's session when the PPPoE service admitted it; empty otherwise.
  virtual std::string PppoeSessionUserId(std::uint32_t /*address*/) const { return {}; }

  // --- RADIUS sessions: accounted only, never in the driver or the session table ---
  // Admits the session a NAS reported at accounting start: station is the Calling-Station-Id's bytes,
  // the others the account's texts (UTF-8); the session logged in startedSecondsAgo seconds before now
  // (a Start that could only be recorded later). Returns the record, which the RADIUS server keeps
  // until it hands it to EndSessionRecord; null when refused (the online list is full).
  virtual CSessionRecord* AdmitSessionFromRadius(const std::string& /*station*/, const std::string& /*loginName*/,
                                                 const std::string& /*userId*/, const std::string& /*userType*/,
                                                 std::uint32_t /*remainSeconds*/,
                                                 std::uint32_t /*startedSecondsAgo*/) {
    return nullptr;
  }
  // Ends a RADIUS session with the kilobytes its record holds and frees the record.
  virtual void EndSessionRecord(CSessionRecord* /*record*/) {}
};

}  // namespace qor
