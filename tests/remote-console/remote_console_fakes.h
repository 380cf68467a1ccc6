#pragma once
// Recording stand-ins for the remote console's frame, messages and dialogs.

#include <optional>
#include <string>
#include <vector>

#include "remote-console/remote_monitor_view.h"

namespace qor::test {

class RecordingRemoteFrame final : public remote_console::IRemoteFrame {
 public:
  void ShowRunningControls(int r) override { running.push_back(r); }
  void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void SetCountText(const std::string& text) override { countTexts.push_back(text); }
  std::vector<int> running;
  std::vector<std::string> statusTexts;
  std::vector<std::string> countTexts;
};

class RecordingNotifierR final : public remote_console::IRemoteNotifier {
 public:
  void Notify(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

class ScriptedRemoteDialogs final : public remote_console::IRemoteDialogs {
 public:
  bool RunPassword(std::string& p) override {
    ++passwordRuns;
    if (!password) return false;
    p = *password;
    return true;
  }
  bool RunServerSettings(remote_console::RemoteServerAddress& value) override {
    if (!server) return false;
    value = *server;
    return true;
  }
  std::optional<std::string> password = std::string("6093");  // nothing: Cancel
  std::optional<remote_console::RemoteServerAddress> server;
  int passwordRuns = 0;
};

}  // namespace qor::test
