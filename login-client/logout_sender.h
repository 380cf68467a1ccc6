#pragma once
// The login client's logout: the logout datagram sent LOGOUT_SENDS times from one fresh socket, spread
// over LOGOUT_SEND_AT_MS. The console acts on the first that reaches it and ignores the rest; the
// spread is there because a console whose thread a slow driver holds for about a second while a flood
// fills its socket's queue loses every datagram of that second, and a guest whose logout is lost is
// billed until the keep-alive sweep. The sends after the first go out on a timer of the thread's loop,
// so the user interface never waits for them.

#include <netinet/in.h>

#include <array>
#include <cstdint>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

namespace qor {

class ISleeper;

inline constexpr int LOGOUT_SENDS = 5;
// When each send goes out, in ms from the first: gaps that grow, so that the first ones come soon and
// the last one lies 2.5 s on, past any single stretch of about a second in which the console reads
// nothing.
inline constexpr std::array<unsigned, LOGOUT_SENDS> LOGOUT_SEND_AT_MS = {0, 250, 750, 1500, 2500};

class CLogoutSender : public QObject {
  Q_OBJECT

 public:
  // sleeper (not owned, must outlive the sender) makes the waits of FinishOnTime.
  explicit CLogoutSender(ISleeper& sleeper, QObject* parent = nullptr);
  // Sends what is left of a run in its time (FinishOnTime): the program ends here, and the logout
  // must still reach the console.
  ~CLogoutSender() override;
  CLogoutSender(const CLogoutSender&) = delete;
  CLogoutSender& operator=(const CLogoutSender&) = delete;

  // Starts a run to server:port (server in network byte order) from a fresh UDP socket bound to
  // local and an ephemeral port: the first datagram at once, the others on the timer. A run still
  // going is replaced (the new one says the same). A socket that cannot be made is a silent failure.
  void Start(std::uint32_t server, std::uint16_t port, const QHostAddress& local);
  // Sends what is left of the run at once, without waiting: a new login follows, and the console
  // must hear of the logout first rather than end the new session with a late repeat.
  void SendRemainingNow();
  // Sends what is left of the run, each at its time, waiting with the sleeper: for the program's end,
  // when no loop turns any more.
  void FinishOnTime();
  // Whether a run has datagrams left to send.
  bool Running() const { return fd_ >= 0; }

 private:
  void OnTimer();
  void SendOne();
  void ArmTimer();
  void Close();

  ISleeper& sleeper_;
  QTimer timer_;
  QElapsedTimer started_;
  int fd_ = -1;
  int sent_ = 0;
  sockaddr_in to_{};
};

}  // namespace qor
