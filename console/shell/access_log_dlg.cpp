#include "console/shell/access_log_dlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/engine/console_interfaces.h"

namespace qor {

CAccessLogDlg::CAccessLogDlg(IOperatorNotifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 访问日志记录属性设置", 10);
  auto* layout = new QVBoxLayout(this);
  siteLogging_ = CRadioPair(this, 1009, "否", 1010, "是");
  urlLogging_ = CRadioPair(this, 1058, "否", 1059, "是");
  store_ = CRadioPair(this, 1064, "文件", 1041, "数据库");
  layout->addWidget(RadioRow(this, "是否记录用户访问网站日志", siteLogging_));
  layout->addWidget(RadioRow(this, "是否记录访问网站URL", urlLogging_));
  layout->addWidget(RadioRow(this, "访问日志记录保存方式", store_));
  auto* form = new QFormLayout;
  path_ = MakeTextField(this, 1036, BASIC_CONFIG_TEXT_MAX_BYTES);
  days_ = MakeNumberField(this, 1055, 4);
  auto* daysRow = new QHBoxLayout;
  daysRow->addWidget(days_);
  daysRow->addWidget(new QLabel(QString::fromUtf8("天"), this));
  form->addRow(QString::fromUtf8("用户访问网站日志记录保存文件"), path_);
  form->addRow(QString::fromUtf8("日志保存时间长度"), daysRow);
  layout->addLayout(form);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "basic.html");
  connect(ok, &QPushButton::clicked, this, &CAccessLogDlg::OnOK);
  connect(store_.First(), &QRadioButton::clicked, this,
          [this] { notifier_.Inform("请注意：请保证日志文件所在硬盘分区始终有100M的未使用空间！"); });
  connect(store_.Second(), &QRadioButton::clicked, this,
          [this] { notifier_.Inform("请注意：此功能将产生大量数据，请保证数据库的存储空间满足系统运行要求！"); });
  days_->setText("90");
}

void CAccessLogDlg::SetValues(const BasicConfig& c) {
  siteLogging_.SetValue(c.siteLogging);
  urlLogging_.SetValue(c.urlLogging);
  store_.SetValue(c.logStore);
  path_->setText(Q(c.visitLogPath));
  days_->setText(QString::number(c.daysToKeep));
}

void CAccessLogDlg::CopyTo(BasicConfig& c) const {
  c.siteLogging = siteLogging_.Value();
  c.urlLogging = urlLogging_.Value();
  c.logStore = store_.Value();
  c.visitLogPath = U8(path_->text());
  c.daysToKeep = FieldNumber(days_);
}

void CAccessLogDlg::OnOK() {
  const int days = FieldNumber(days_);
  if (days < 1 || days > 999) {
    notifier_.Notify("日志保存时间长度只能在1-999天范围内");
    return;
  }
  if (urlLogging_.Value() != 0 && store_.Value() != 0) {
    notifier_.Inform(
        "因为数据库存储性能的原因，建议AMP版本不启用“记录URL日志到数据库”的功能！\r\n"
        "如果启用，由此引起的MySQL数据库问题，由用户自己负责！");
  }
  accept();
}

}  // namespace qor
