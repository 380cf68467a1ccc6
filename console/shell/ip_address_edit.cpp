#include "console/shell/ip_address_edit.h"

#include <QHBoxLayout>
#include <QValidator>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

namespace qor {
namespace {

// One part of an address: up to three digits worth 0 to 255. A larger number cannot be typed, where
// QIntValidator would keep it as "intermediate" input.
class AddressPartValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Intermediate;
    if (input.size() > 3) return Invalid;
    for (const QChar c : input) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
    }
    return input.toInt() <= 255 ? Acceptable : Invalid;
  }
};

}  // namespace

CIpAddressEdit::CIpAddressEdit(QWidget* parent, int id) : QWidget(parent) {
  setObjectName(QString("ctl%1").arg(id));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) layout->addWidget(new QLabel(".", this));
    auto* field = new QLineEdit(this);
    field->setObjectName(QString("part%1").arg(i + 1));
    field->setMaxLength(3);
    field->setValidator(new AddressPartValidator(field));
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance("0000") + 8);
    connect(field, &QLineEdit::textChanged, this, &CIpAddressEdit::Changed);
    layout->addWidget(field);
    fields_[i] = field;
  }
  layout->addStretch();
}

void CIpAddressEdit::SetText(const std::string& text) {
  Clear();
  if (text.empty()) return;
  const QStringList parts = QString::fromStdString(text).split('.');
  for (int i = 0; i < parts.size() && i < 4; ++i) {
    bool ok = false;
    const int v = parts[i].toInt(&ok);
    if (ok && v >= 0 && v <= 255) fields_[static_cast<std::size_t>(i)]->setText(QString::number(v));
  }
}

std::string CIpAddressEdit::Text() const {
  QStringList parts;
  for (const QLineEdit* f : fields_) parts << QString::number(f->text().toInt());
  return parts.join('.').toStdString();
}

int CIpAddressEdit::FilledCount() const {
  int n = 0;
  for (const QLineEdit* f : fields_) {
    if (!f->text().isEmpty()) ++n;
  }
  return n;
}

void CIpAddressEdit::Clear() {
  for (QLineEdit* f : fields_) f->clear();
}

}  // namespace qor
