#pragma once
// How the engine reaches the operator and the main window. The shell implements these; tests record.

#include <string>

namespace qor {

class CQorMonitorView;

// The state the application object shares with the engine.
struct CConsoleAppState {
  int loginType = 1;          // 1 database login queue, 0 portal UDP commands
  int autoStart = 0;          // 1 when the command line holds "-1"
  CQorMonitorView* view = nullptr;
};

// The main frame as the engine sees it: status texts and the running controls.
class IConsoleFrame {
 public:
  virtual ~IConsoleFrame() = default;
  virtual void ShowRunningControls(int running) = 0;
  virtual void SetStatusText(const std::string& text) = 0;  // the gateway rate
  virtual void SetCountText(const std::string& text) = 0;   // the online count
};

// Message boxes and questions.
class IOperatorNotifier {
 public:
  enum Buttons { Ok = 0, OkCancel = 1, YesNo = 4 };
  enum Answer { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

  virtual ~IOperatorNotifier() = default;
  // Shows a refusal or a failure (a box with the warning icon) without blocking the caller.
  virtual void Notify(const std::string& text) = 0;
  // Shows any other message: a success, a reminder, a notice (a box with the information icon),
  // without blocking the caller.
  virtual void Inform(const std::string& text) { Notify(text); }
  // Shows a refusal that a sender can repeat at will, heading (one of the program's own texts, never
  // a sender's) above reason, without blocking the caller. While the box of that heading is still
  // open, a repeat updates it with the count and the last reason rather than opening another, so a
  // flood of refusals costs one box.
  virtual void NotifyRepeatable(const std::string& heading, const std::string& reason) {
    Notify(reason.empty() ? heading : heading + "\n" + reason);
  }
  // Asks and blocks until answered; only from command handlers, never from a timer or socket handler.
  virtual int Ask(const std::string& text, int buttons) = 0;
};

}  // namespace qor
