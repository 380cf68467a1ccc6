#include "tests/dll/dll_test_support.h"

#include <cstring>

#include <QJsonDocument>

namespace qor::test {

Bytes U32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes U16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }

Bytes U32s(std::initializer_list<std::uint32_t> v) {
  Bytes out;
  for (auto x : v) {
    const Bytes b = U32(x);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes U16s(std::initializer_list<std::uint16_t> v) {
  Bytes out;
  for (auto x : v) {
    const Bytes b = U16(x);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return Bytes(b, b + n);
}

Bytes ExpectedBlock(int group, int direction, const std::vector<Field>& fields) {
  Bytes b(DRIVER_BLOCK_SIZE[group]);
  b[0] = DRIVER_REQUEST_TAG;
  b[1] = static_cast<std::uint8_t>(group);
  b[2] = static_cast<std::uint8_t>(direction);
  for (const auto& f : fields) {
    if (!f.bytes.empty()) std::memcpy(b.data() + f.at, f.bytes.data(), f.bytes.size());
  }
  return b;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Difference(const Bytes& expected, const Bytes& actual) {
  if (expected.size() != actual.size()) {
    return "size " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      return "byte " + std::to_string(i) + " is " + std::to_string(actual[i]) + ", expected " + std::to_string(expected[i]);
    }
  }
  return "";
}

void DriverTest::SetUp() {
  adapter = DLL_FUNC_03(DRIVER_DEVICE_NAME);
  ASSERT_NE(adapter, nullptr);
}

void DriverTest::TearDown() { DLL_FUNC_11(adapter); }

QJsonObject DriverTest::Ok(const std::string& json) {
  const QJsonObject answer = sim.Control(json);
  EXPECT_TRUE(answer.value("ok").toBool()) << json << " -> " << QJsonDocument(answer).toJson().toStdString();
  return answer;
}

Bytes DriverTest::Last(int group, int direction) { return FromHex(sim.LastHex(group, direction)); }

int DriverTest::Calls(int group, int direction) {
  const QString key = QString("g%1/d%2").arg(group).arg(direction);
  return sim.Dump().value("calls").toObject().value(key).toInt();
}

}  // namespace qor::test
