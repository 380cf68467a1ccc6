#include "console/shell/shell_notifier.h"

#include <cstdio>

#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

namespace qor {

bool IsOffscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

CShellNotifier::CShellNotifier(bool offscreen) : offscreen_(offscreen) {}

CShellNotifier::~CShellNotifier() = default;

QMessageBox* CShellNotifier::Show(const std::string& text, bool warning) {
  if (offscreen_) {
    PrintLine(text);
    return nullptr;
  }
  // Non-modal: the caller may be a timer or socket handler and must not wait for the operator.
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, QString::fromUtf8("QorMonitor"),
                              QString::fromStdString(text), QMessageBox::Ok, parent_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

void CShellNotifier::Notify(const std::string& text) { Show(text, true); }

void CShellNotifier::Inform(const std::string& text) { Show(text, false); }

void CShellNotifier::NotifyRepeatable(const std::string& heading, const std::string& reason) {
  Repeating& r = repeating_[heading];
  if (!r.update) {
    r.update = std::make_unique<QTimer>();
    r.update->setSingleShot(true);
    r.update->setInterval(offscreen_ ? OFFSCREEN_REPEAT_MS : 0);
    QObject::connect(r.update.get(), &QTimer::timeout, [this, heading] { ShowRepeats(heading); });
  }
  // A box the operator has just closed is hidden until the loop deletes it: it is closed already.
  const bool open = offscreen_ ? r.update->isActive() : !r.box.isNull() && r.box->isVisible();
  if (!open) {
    // The first of a run gets its box (offscreen its line) at once.
    r.count = offscreen_ ? 0 : 1;
    r.reason.clear();
    r.box = Show(reason.empty() ? heading : heading + "\n" + reason, true);
    if (offscreen_) r.update->start();
    return;
  }
  ++r.count;
  r.reason = reason;
  if (!r.update->isActive()) r.update->start();
}

void CShellNotifier::ShowRepeats(const std::string& heading) {
  Repeating& r = repeating_[heading];
  if (offscreen_ ? r.count == 0 : r.box.isNull() || !r.box->isVisible()) return;
  char count[160];
  std::snprintf(count, sizeof count, REPEATED_REFUSAL_TEXT, r.count);
  const std::string text = (r.reason.empty() ? heading : heading + "\n" + r.reason) + "\n" + count;
  if (offscreen_) {
    PrintLine(text);
    // Another gathering time follows, so a steady flood gives one line a second.
    r.count = 0;
    r.update->start();
    return;
  }
  r.box->setText(QString::fromStdString(text));
}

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
