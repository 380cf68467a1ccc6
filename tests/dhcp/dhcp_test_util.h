#pragma once
// Requests as clients send them, and a generator whose draws a test scripts.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/dhcp/dhcp_tables.h"

namespace qor::test {

// A BOOTREQUEST over Ethernet with the magic cookie, option 53 and, when set, options 50 and 54;
// padded with zeros to length (300 unless given).
struct DhcpRequest {
  std::uint8_t type = 1;
  std::string mac = "02:00:00:00:00:01";
  std::uint32_t ciaddr = 0;     // network byte order
  std::uint32_t requested = 0;  // option 50, network byte order; 0 = none
  std::uint32_t xid = 0x12345678;
  std::size_t length = 300;
  std::vector<std::uint8_t> serverId{};  // option 54's value, any length; empty = no option 54
};
std::vector<std::uint8_t> MakeDhcpRequest(const DhcpRequest& request);

// Network byte order of a dotted quad.
std::uint32_t Addr(const char* dotted);
// "a.b.c.d" of an address in network byte order.
std::string Dotted(std::uint32_t address);

// Draws as the test lists them, each taken modulo the bound (0 once the list is used up).
class ScriptedRandom : public IDhcpRandom {
 public:
  explicit ScriptedRandom(std::deque<std::uint32_t> draws) : draws_(std::move(draws)) {}
  std::uint32_t Below(std::uint32_t bound) override {
    if (draws_.empty() || bound == 0) return 0;
    const std::uint32_t v = draws_.front() % bound;
    draws_.pop_front();
    return v;
  }

 private:
  std::deque<std::uint32_t> draws_;
};

}  // namespace qor::test
