#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "console/engine/console_interfaces.h"

class QMessageBox;
class QTimer;

namespace qor {

// Below the last reason of a refusal that repeated: "%d" how many there were since its box opened
// (offscreen: since its last line).
inline constexpr const char* REPEATED_REFUSAL_TEXT = "同类拒绝共%d次，以上为最后一次的原因。";

// Message boxes of the console. Offscreen, each message is one line on standard output and each
// question takes its default button.
class CShellNotifier final : public IOperatorNotifier {
 public:
  // Offscreen no operator closes a box: the repeats of a refusal are gathered this long into one line.
  static constexpr int OFFSCREEN_REPEAT_MS = 1000;

  explicit CShellNotifier(bool offscreen);
  ~CShellNotifier() override;
  CShellNotifier(const CShellNotifier&) = delete;
  CShellNotifier& operator=(const CShellNotifier&) = delete;

  void SetParent(QWidget* parent) { parent_ = parent; }
  void Notify(const std::string& text) override;
  void Inform(const std::string& text) override;
  void NotifyRepeatable(const std::string& heading, const std::string& reason) override;
  int Ask(const std::string& text, int buttons) override;

 private:
  // One heading's refusals. The headings are the program's own texts, so the map stays small.
  struct Repeating {
    QPointer<QMessageBox> box;  // the open box; null once the operator closed it
    int count = 0;              // refusals the box (offscreen: the next line) counts
    std::string reason;         // the last one's
    // Shows the gathered repeats: on the loop's next turn (one update for a burst), offscreen at the
    // end of the gathering time.
    std::unique_ptr<QTimer> update;
  };

  QMessageBox* Show(const std::string& text, bool warning);
  void ShowRepeats(const std::string& heading);

  bool offscreen_;
  QWidget* parent_ = nullptr;
  std::map<std::string, Repeating> repeating_;
};

// True when Qt runs without a display.
bool IsOffscreen();
// Writes one line to standard output at once.
void PrintLine(const std::string& text);

}  // namespace qor
