#pragma once
// A scripted UDP peer on 127.0.0.x for protocol tests: it records what arrives and sends what the
// test says, from the address and port it is bound to, like the server or client it stands for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct UdpDatagram {
  std::string bytes;
  std::string address;  // the sender's dotted address
  std::uint16_t port = 0;
};

class UdpPeer {
 public:
  // Binds address (dotted IPv4) and port; port 0 takes a free one. Ok() tells whether it worked.
  explicit UdpPeer(const std::string& address, std::uint16_t port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool Ok() const { return fd_ >= 0; }
  const std::string& Address() const { return address_; }
  std::uint16_t Port() const { return port_; }

  // The next datagram, waiting up to timeoutMs for it; nothing when none came.
  std::optional<UdpDatagram> Receive(int timeoutMs);
  // Every datagram that arrives until none has come for quietMs.
  std::vector<UdpDatagram> ReceiveAll(int quietMs = 100);
  // Sends bytes to address:port; false on failure.
  bool SendTo(const std::string& bytes, const std::string& address, std::uint16_t port);
  // The same to an address in network byte order.
  bool SendTo(std::uint32_t address, std::uint16_t port, const std::string& bytes);
  // Answers a datagram: sends bytes to its sender's address and port.
  bool Reply(const UdpDatagram& to, const std::string& bytes) { return SendTo(bytes, to.address, to.port); }

 private:
  int fd_ = -1;
  std::string address_;
  std::uint16_t port_ = 0;
};

}  // namespace qor::test
