#include "console/shell/unlock_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "console/shell/console_lock.h"

namespace qor {

CUnlockDlg::CUnlockDlg(std::uint32_t storedDigest, QWidget* parent) : QDialog(parent), storedDigest_(storedDigest) {
  setWindowTitle(QString::fromUtf8("QorMonitor 服务器锁定解除"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("请输入密码解除锁定"), this));
  password_ = new QLineEdit(this);
  password_->setObjectName("ctl1036");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(MAX_LOCK_PASSWORD_CHARS);
  layout->addWidget(password_);
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName("ctl1");
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QPushButton::clicked, this, &CUnlockDlg::OnOK);

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &CUnlockDlg::OnTimer);
  timer_->start(TIMEOUT_MS);
}

CUnlockDlg::~CUnlockDlg() { timer_->stop(); }

void CUnlockDlg::OnOK() {
  if (UnlockDigest(password_->text().toStdString()) != storedDigest_) {
    password_->clear();
    password_->setFocus();
    QApplication::beep();
    return;
  }
  timer_->stop();
  accept();
}

void CUnlockDlg::OnTimer() {
  timer_->stop();
  reject();
}

bool CUnlockDlg::TimerActive() const { return timer_->isActive(); }

}  // namespace qor
