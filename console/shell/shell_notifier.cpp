#include "console/shell/shell_notifier.h"

#include <cstdio>

#include <QGuiApplication>
#include <QMessageBox>

namespace qor {

bool IsOffscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void CShellNotifier::Show(const std::string& text, bool warning) {
  if (offscreen_) {
    PrintLine(text);
    return;
  }
  // Non-modal: the caller may be a timer or socket handler and must not wait for the operator.
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, QString::fromUtf8("QorMonitor"),
                              QString::fromStdString(text), QMessageBox::Ok, parent_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void CShellNotifier::Notify(const std::string& text) { Show(text, true); }

void CShellNotifier::Inform(const std::string& text) { Show(text, false); }

int CShellNotifier::Ask(const std::string& text, int buttons) {
  if (offscreen_) {
    PrintLine(text);
    return buttons == YesNo ? AnswerYes : AnswerOk;
  }
  // A box with OK alone asks nothing: it informs (the "already running" box among others).
  const QMessageBox::Icon icon = buttons == Ok ? QMessageBox::Information : QMessageBox::Question;
  QMessageBox box(icon, QString::fromUtf8("QorMonitor"), QString::fromStdString(text), QMessageBox::NoButton,
                  parent_);
  if (buttons == YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  } else if (buttons == OkCancel) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return AnswerYes;
    case QMessageBox::No: return AnswerNo;
    case QMessageBox::Cancel: return AnswerCancel;
    default: return AnswerOk;
  }
}

}  // namespace qor
