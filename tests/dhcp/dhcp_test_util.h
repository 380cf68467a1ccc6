#pragma once
// Requests as clients send them, and a generator whose draws a test scripts.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/dhcp/dhcp_tables.h"

namespace qor::test {

// A BOOTREQUEST over Ethernet with the magic cookie, option 53 and, when set, option 50; padded with
// zeros to length (300 unless given).
struct DhcpRequest {
  std::uint8_t type = 1;
  std::string mac = "02:00:00:00:00:01";
  std::uint32_t ciaddr = 0;     // network byte order
  std::uint32_t requested = 0;  // option 50, network byte order; 0 = none
  std::uint32_t xid = 0x12345678;
  std::size_t length = 300;
};
std::vector<std::uint8_t> MakeDhcpRequest(const DhcpRequest& request);

// Network byte order of a dotted quad.
std::uint32_t Addr(const char* dotted);
// "a.b.c.d" of an address in network byte order.
std::string Dotted(std::uint32_t address);

// Draws as the test lists them (0 once the list is used up); records the seeds.
class ScriptedRand15 : public Rand15 {
 public:
  explicit ScriptedRand15(std::deque<int> draws) : draws_(std::move(draws)) {}
  void Seed(std::uint32_t seed) override { seeds.push_back(seed); }
  int Next() override {
    if (draws_.empty()) return 0;
    const int v = draws_.front();
    draws_.pop_front();
    return v;
  }
  std::vector<std::uint32_t> seeds;

 private:
  std::deque<int> draws_;
};

// The draw r that gives the external block n (third octet n / 16, base (n % 16) x 16), and the host
// draw that gives host h.
int DrawForBlock(unsigned n);
int DrawForHost(unsigned h);

}  // namespace qor::test
