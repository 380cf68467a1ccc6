#pragma once

#include <QWidget>

#include "console/engine/console_interfaces.h"

namespace qor {

// Message boxes of the console. Offscreen, each message is one line on standard output and each
// question takes its default button.
class CShellNotifier final : public IOperatorNotifier {
 public:
  explicit CShellNotifier(bool offscreen) : offscreen_(offscreen) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  void Notify(const std::string& text) override;
  void Inform(const std::string& text) override;
  int Ask(const std::string& text, int buttons) override;

 private:
  void Show(const std::string& text, bool warning);

  bool offscreen_;
  QWidget* parent_ = nullptr;
};

// True when Qt runs without a display.
bool IsOffscreen();
// Writes one line to standard output at once.
void PrintLine(const std::string& text);

}  // namespace qor
