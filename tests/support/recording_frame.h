#pragma once
// Recording doubles of the frame and the notifier.

#include <deque>
#include <string>
#include <vector>

#include "console/engine/console_interfaces.h"

namespace qor::test {

class RecordingFrame final : public IConsoleFrame {
 public:
  void ShowRunningControls(int running) override { runningCalls.push_back(running); }
  void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void SetCountText(const std::string& text) override { countTexts.push_back(text); }
  std::vector<int> runningCalls;
  std::vector<std::string> statusTexts;
  std::vector<std::string> countTexts;
};

class RecordingNotifier final : public IOperatorNotifier {
 public:
  void Notify(const std::string& text) override { messages.push_back(text); }
  // Recorded among the messages, and apart: the boxes with the information icon.
  void Inform(const std::string& text) override {
    messages.push_back(text);
    informed.push_back(text);
  }
  int Ask(const std::string& text, int buttons) override {
    questions.push_back(text);
    if (!answers.empty()) {
      const int a = answers.front();
      answers.pop_front();
      return a;
    }
    return buttons == YesNo ? AnswerYes : AnswerOk;
  }
  std::vector<std::string> messages;
  std::vector<std::string> informed;
  std::vector<std::string> questions;
  std::deque<int> answers;  // queued answers for Ask; the default button when empty
};

}  // namespace qor::test
