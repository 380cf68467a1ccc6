#pragma once
// The captive DNS responder: while DNS takeover is on, the driver steers the DNS queries of clients
// that have not logged in to UDP 11112 of the LAN address, and every plain address query is answered
// with the portal's address, so that whatever name a client looks up leads it to the login page.

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace qor {

class CDatagramBatch;

class CDnsResponderWnd : public QObject {
  Q_OBJECT
 public:
  // Reads per socket activation at most; a flood costs this much and then the loop runs again.
  static constexpr int MAX_READS_PER_ACTIVATION = 64;
  // The socket's receive buffer asked for. Linux's default holds about 170 small queries; a LAN
  // whose clients all ask at once overflows it while the loop is busy elsewhere, and the dropped
  // queries cost each client a resend seconds later. The kernel caps it at net.core.rmem_max.
  static constexpr int RECEIVE_BUFFER_BYTES = 1 << 20;

  explicit CDnsResponderWnd(QObject* parent = nullptr);
  ~CDnsResponderWnd() override;

  // Prepares the service at console start-up (names it "QorMonitorDNSWindow"); returns 1.
  int Create();
  // Closes the socket; the object stays usable for a later Create.
  void Destroy();
  // At billing start: stores each address that is not 0 (IPv4, network byte order), then binds a UDP
  // socket to the bind address and port 11112 and watches it. Returns false when the socket could not
  // be made or bound, or no bind address is known (0 would mean every interface); billing start does
  // not report that. A running socket is closed first.
  bool Start(std::uint32_t bindAddress, std::uint32_t answerAddress);
  // At billing stop: closes the socket. Nothing when none is open.
  void Close();
  // The socket's readiness: answers up to MAX_READS_PER_ACTIVATION queued datagrams. Any other socket
  // is ignored.
  void OnSocketMessage(int socket);
  // Reads the datagrams waiting, at most MAX_READS_PER_ACTIVATION of at most 1023 bytes each, with one
  // system call, and answers the plain A queries among them with one more (more only when the kernel
  // takes part of the batch), in the order they came. Returns how many were read: 0 when none was
  // waiting or the socket failed. A reply that cannot be sent is dropped alone.
  std::size_t ReceiveQuery();

  // Whether the socket is open (between a successful start and the close).
  bool IsOpen() const { return socket_ >= 0; }
  // The socket's descriptor, -1 while closed.
  int Socket() const { return socket_; }
  // The stored addresses, network byte order; 0 until a start gives one.
  std::uint32_t BindAddress() const { return bindAddress_; }
  std::uint32_t AnswerAddress() const { return answerAddress_; }

 private:
  int socket_ = -1;
  std::uint32_t bindAddress_ = 0;    // network byte order
  std::uint32_t answerAddress_ = 0;  // network byte order
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<CDatagramBatch> batch_;  // the receive and answer buffers, made at the first read
};

}  // namespace qor
