#include "login-client/message_box_notifier.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include "login-client/login_dlg.h"

namespace qor {

bool IsOffscreenPlatform() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void CMessageBoxNotifier::ShowMessage(const std::string& text) { Show(text, true); }

void CMessageBoxNotifier::ShowNotice(const std::string& text) { Show(text, false); }

void CMessageBoxNotifier::Show(const std::string& text, bool warning) {
  if (offscreen_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  QWidget* owner = QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget() : parent_.data();
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("QorLogin"),
                              WidgetText(text), QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace qor
