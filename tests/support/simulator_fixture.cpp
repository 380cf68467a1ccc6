#include "tests/support/simulator_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace qor::test {

SimulatorFixture::SimulatorFixture() {
  // A short path: a socket path must fit sun_path.
  std::string tmpl = "/tmp/qordev.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  if (const char* prev = std::getenv("QOR_DEVICE_DIR")) {
    previous_ = prev;
    hadPrevious_ = true;
  }
  ::setenv("QOR_DEVICE_DIR", dir_.c_str(), 1);
  std::string error;
  if (!server_.Start(dir_, &error)) throw std::runtime_error("simulator: " + error);
}

SimulatorFixture::~SimulatorFixture() {
  server_.Stop();
  if (hadPrevious_) {
    ::setenv("QOR_DEVICE_DIR", previous_.c_str(), 1);
  } else {
    ::unsetenv("QOR_DEVICE_DIR");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string SimulatorFixture::LastHex(int group, int direction) {
  const QJsonObject a = core_.Control(QJsonObject{{"cmd", "last"}, {"group", group}, {"direction", direction}});
  return a.value("hex").toString().toStdString();
}

void SimulatorFixture::Restart(bool keepState) {
  server_.Stop();
  if (!keepState) core_.Control(QJsonObject{{"cmd", "restart"}});
  std::string error;
  if (!server_.Start(dir_, &error)) throw std::runtime_error("simulator: " + error);
}

void SimulatorFixture::EnablePlugPlayRelay() {
  std::string error;
  if (!server_.EnablePlugPlayRelay(&error)) throw std::runtime_error("simulator: " + error);
}

int SimulatorFixture::WaitForConnections(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int seen = core_.Dump().value("connections").toInt();
  while (seen != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = core_.Dump().value("connections").toInt();
  }
  return seen;
}

}  // namespace qor::test
