#pragma once
// Peers for the captive-service tests: the services run on the test's Qt loop, so every wait here
// spins that loop; clients are non-blocking sockets or child processes (dig, curl, ss).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "tests/support/test_address.h"

namespace qor::test {

// Runs the Qt loop until done() holds; false after timeoutMs.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the Qt loop for ms milliseconds.
void SpinFor(int ms);

struct PeerResult {
  int exitCode = -1;  // -1: did not start or did not end in time
  std::string out;    // standard output
  std::string err;    // standard error
};
// Runs a program found on PATH while the loop spins.
PeerResult RunPeer(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 15000);
// True when the program is on PATH.
bool HavePeer(const std::string& program);

// A non-blocking TCP client on the loopback.
class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Starts connecting; false when no socket could be made.
  bool Connect(const std::string& address, std::uint16_t port);
  // Spins until connected; false on failure or time-out.
  bool WaitConnected(int timeoutMs = 5000);
  // Sends all bytes, spinning while the socket is full; false on an error (EPIPE included, never a signal).
  bool Send(const std::string& bytes, int timeoutMs = 5000);
  // Reads what is there now into Received(); sets Eof() at end of file, Failed() on an error.
  void Pump();
  // Spins until end of file (or an error); false on time-out.
  bool WaitEof(int timeoutMs = 5000);
  // Closes with SO_LINGER 0, so the peer sees a reset.
  void Reset();
  void Close();
  std::uint16_t LocalPort() const;

  int Fd() const { return fd_; }
  const std::string& Received() const { return received_; }
  bool Eof() const { return eof_; }
  bool Failed() const { return failed_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace qor::test
