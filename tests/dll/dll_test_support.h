#pragma once
// Shared pieces of the driver library's tests: expected blocks built field by field, hex, and a
// fixture with the simulator in-process and one open adapter.

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dll/include/qormonitor32.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/test_address.h"

namespace qor::test {

using Bytes = std::vector<std::uint8_t>;

// A field of an expected block: bytes at an offset.
struct Field {
  std::size_t at;
  Bytes bytes;
};

Bytes U32(std::uint32_t v);
Bytes U16(std::uint16_t v);
Bytes U32s(std::initializer_list<std::uint32_t> v);
Bytes U16s(std::initializer_list<std::uint16_t> v);
Bytes Text(const std::string& s);
Bytes Raw(const void* p, std::size_t n);

// A zero block of the group's size with the request header and the fields written; status 0.
Bytes ExpectedBlock(int group, int direction, const std::vector<Field>& fields);
Bytes FromHex(const std::string& hex);
// "" when equal, else where and how they first differ.
std::string Difference(const Bytes& expected, const Bytes& actual);

// The simulator in-process and one open adapter on it.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A control command that must succeed; its answer.
  QJsonObject Ok(const std::string& json);
  // The last block the simulator received for a group and direction.
  Bytes Last(int group, int direction);
  // How many requests of a group and direction the simulator received.
  int Calls(int group, int direction);

  SimulatorFixture sim;
  DriverAdapter* adapter = nullptr;
};

}  // namespace qor::test
