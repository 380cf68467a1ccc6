#include "console/shell/url_log_ext_dlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/common/settings_file.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"

namespace qor {

CUrlLogExtDlg::CUrlLogExtDlg(IOperatorNotifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 不记录URL日志的文件扩展名设置", 10);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("不记录URL日志的文件扩展名列表"), this));
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName("ctl1036");
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit_->installEventFilter(this);
  layout->addWidget(edit_);
  layout->addWidget(new QLabel(QString::fromUtf8("一行一个文件扩展名。Ctrl+Enter换行。"), this));
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "logext.html");
  connect(ok, &QPushButton::clicked, this, &CUrlLogExtDlg::OnOK);
}

void CUrlLogExtDlg::SetText(const std::string& text) {
  QString shown = Q(text);
  shown.replace("\r\n", "\n");
  edit_->setPlainText(shown);
}

std::string CUrlLogExtDlg::Text() const {
  QString text = edit_->toPlainText();
  text.replace("\n", "\r\n");
  return U8(text);
}

void CUrlLogExtDlg::OnOK() {
  // logext.txt is GBK and read line by line: a control character or a character outside GBK would
  // not come back as typed.
  const SettingsTextFault fault = CheckSettingsText(U8(edit_->toPlainText()));
  if (fault != SettingsTextFault::None) {
    notifier_.Notify(SettingsTextMessage("不记录URL日志的文件扩展名列表", fault));
    return;
  }
  edit_->setPlainText(edit_->toPlainText().trimmed());
  accept();
}

bool CUrlLogExtDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if ((key->modifiers() & Qt::ControlModifier) != 0) {
        edit_->insertPlainText("\n");
      } else {
        OnOK();
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace qor
