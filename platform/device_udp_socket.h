#pragma once
// A UDP socket on one network interface: bound to 0.0.0.0:port with SO_BINDTODEVICE, so that it sees
// the broadcasts clients send from 0.0.0.0 on that interface and nothing of the others, and sending
// with IP_PKTINFO so that every reply, broadcast included, leaves through the same interface with the
// interface's address as source. Needs root (the device binding, ports below 1024).

#include <cstddef>
#include <cstdint>
#include <string>

namespace qor {

class CDeviceUdpSocket {
 public:
  enum class OpenResult {
    Ok,
    NoSocket,      // socket() failed
    NoInterface,   // no interface holds the address
    OptionFailed,  // SO_BROADCAST, SO_BINDTODEVICE or IP_PKTINFO refused
    BindFailed,
  };

  CDeviceUdpSocket() = default;
  ~CDeviceUdpSocket();
  CDeviceUdpSocket(const CDeviceUdpSocket&) = delete;
  CDeviceUdpSocket& operator=(const CDeviceUdpSocket&) = delete;

  // Finds the interface holding address (network byte order) exactly and binds 0.0.0.0:port on it.
  OpenResult Open(std::uint32_t address, std::uint16_t port);
  void Close();
  int Descriptor() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& InterfaceName() const { return interfaceName_; }
  int InterfaceIndex() const { return interfaceIndex_; }

  // One datagram of at most capacity bytes (a longer one is cut), non-blocking. Returns its length, 0
  // for a datagram that came in through another interface (dropped), -1 when nothing is waiting or the
  // read failed. sender and senderPort: network byte order address, host order port.
  long Receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t& sender, std::uint16_t& senderPort);
  // Sends through the interface with the interface's address as source; false when it failed.
  bool Send(const std::uint8_t* data, std::size_t length, std::uint32_t address, std::uint16_t port);

  // The name and index of the interface that holds address (network byte order); false when none.
  static bool FindInterface(std::uint32_t address, std::string& name, int& index);

 private:
  int fd_ = -1;
  std::uint32_t address_ = 0;
  std::string interfaceName_;
  int interfaceIndex_ = 0;
};

}  // namespace qor
