#pragma once
// The session's messages on screen: a message box that never blocks the caller (a socket or timer
// handler), or, without a display (the offscreen platform), a line on standard output.

#include <string>

#include <QPointer>
#include <QWidget>

#include "login-client/login_session.h"

namespace qor {

class CMessageBoxNotifier final : public ILoginNotifier {
 public:
  // offscreen: print the texts instead of showing boxes.
  explicit CMessageBoxNotifier(bool offscreen) : offscreen_(offscreen) {}
  // The window the boxes belong to when no modal dialog is open.
  void SetParent(QWidget* parent) { parent_ = parent; }
  // Opens a box with text and returns at once; an open modal dialog owns it, so it is not blocked.
  void ShowMessage(const std::string& text) override;
  // The same with the information icon.
  void ShowNotice(const std::string& text) override;

 private:
  void Show(const std::string& text, bool warning);
  bool offscreen_;
  QPointer<QWidget> parent_;
};

// True on the offscreen platform (tests, no display).
bool IsOffscreenPlatform();

}  // namespace qor
