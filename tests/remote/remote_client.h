#pragma once
// A remote console's connection as a plain socket, for tests where the console's service runs in the
// test's own process: every wait pumps the test's loop, so the service runs meanwhile.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor::test {

class RemoteTestClient {
 public:
  RemoteTestClient() = default;
  ~RemoteTestClient();
  RemoteTestClient(const RemoteTestClient&) = delete;
  RemoteTestClient& operator=(const RemoteTestClient&) = delete;

  // Connects to 127.0.0.1 at port from the local address from (dotted). False on failure.
  bool Connect(int port, const std::string& from = "127.0.0.1");
  void Send(std::string_view bytes);
  // Reads exactly n bytes, pumping the loop; what arrived when the time ran out or the peer closed.
  std::string Read(std::size_t n, int timeoutMs = 3000);
  // Waits for the peer's close (end of stream or reset), pumping the loop. Bytes before it are
  // discarded.
  bool WaitClosed(int timeoutMs = 3000);
  // True when the connection is still open after the loop was pumped for ms.
  bool StaysOpen(int ms = 200);
  // Sets the receive buffer small and stops reading, for a console that never reads.
  void ShrinkReceiveBuffer(int bytes);
  void Close();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Pumps the loop for about ms milliseconds.
void PumpFor(int ms);

}  // namespace qor::test
