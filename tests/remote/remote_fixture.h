#pragma once
// The headless view with its remote-management service running on a free port of its remote.txt.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "console/remote/remote_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor::test {

// A TCP port that nothing listens on now.
inline int FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Pumps the loop until done() holds; false after timeoutMs.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ::usleep(1000);
  }
  return true;
}

class RemoteViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the port: the default password's proof stays.
    home_.Write("remote.txt", std::to_string(FreeTcpPort()) + "\r\n");
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    notifier_.messages.clear();
    view_->RemoteServerStart();
    ASSERT_TRUE(view_->RemoteServerRunning());
    ASSERT_EQ(notifier_.messages, std::vector<std::string>{REMOTE_START_TEXT});
  }
  void TearDown() override { view_.reset(); }

  CRemoteServer& Server() { return view_->RemoteServer(); }
  int Port() { return Server().Port(); }

  TempHome home_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  std::unique_ptr<CQorMonitorView> view_;
};

}  // namespace qor::test
